// The handle operations that serve every text kind (and the byte buffer) with
// one body, and the heap slots that hold one handle each. The export table
// gives each body the names of the kinds, so they keep C linkage.
#pragma once
#include "vessa/core/strrec.h"

extern "C" {

// None of these touches the error record. Handle_Capacity and
// Handle_IsZeroSized read the word at offset 8, which the byte buffer's record
// uses for its length.
void** Handle_SetEmpty(void** handle);
void Handle_Share(void** target, void* const* source);
void Handle_Move(void** target, void** source);
void Handle_Assign(void** target, void* const* source);
void Handle_Release(void** handle);
void Handle_Clear(void** handle);
void Handle_Swap(void** a, void** b);
int32_t Handle_Length(void* const* handle);
int32_t Handle_Capacity(void* const* handle);
int32_t Handle_IsEmpty(void* const* handle);
int32_t Handle_IsZeroSized(void* const* handle);

// A new pointer-sized heap slot holding null (null when memory is short).
void* Handle_NewSlot(void);
// Releases the handle in the slot and frees the slot: the element-destroy
// callback of lists whose create callback is Handle_NewSlot.
void Handle_FreeSlot(void* slot);

}  // extern "C"
