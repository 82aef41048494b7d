/* File handles: operations on a caller-held handle variable (a pointer-sized
 * variable holding a system file handle, or -1 when no file is open; the caller
 * sets it to -1 before first use). The open operations close what the variable
 * holds first. Positions and sizes are signed 64-bit, transfer counts signed
 * 32-bit. Failures are reported through the thread's error record; no
 * operation clears it on entry. */
#ifndef VESSA_CORE_FILE_H
#define VESSA_CORE_FILE_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* The value of a handle variable that holds no file. */
#define VESSA_NO_FILE ((void*)(intptr_t)-1)

VESSA_API void File_InitMove(void** target, void** source);
/* -1 when the variable held no file; else the system's close result. */
VESSA_API int32_t File_Close(void** file);
VESSA_API int32_t File_Close2(void** file); /* second export name of File_Close */
/* Mode: "r", "r+", "w", "w+" (only the first two characters count; anything
 * else reads). Never shared while open. */
VESSA_API void File_Open(void** file, const char16_t* path, const char* mode);
VESSA_API void File_OpenEx(void** file, const char16_t* path, uint32_t access, uint32_t disposition,
                           uint32_t share, uint32_t attributes);
/* Creates folder + prefix + number + ".tmp" (folder null or empty: the system's
 * temporary folder) with the first free number from `first` on, trying up to
 * 1000 names; only a taken name moves on to the next number, any other failure
 * ends at once. Returns the number used, or first + 1000 on failure (the error
 * record holds the last try's error). */
VESSA_API uint32_t File_CreateTemp(void** file, const char16_t* folder, const char16_t* prefix, uint32_t first,
                                   uint32_t share, uint32_t attributes);
VESSA_API int32_t File_Read(void** file, void* buffer, int32_t count);
VESSA_API int32_t File_Write(void** file, const void* buffer, int32_t count);
VESSA_API int64_t File_GetSize(void** file);
VESSA_API int64_t File_GetPosition(void** file);
/* Method 0 from the start, 1 from the current position, 2 from the end. */
VESSA_API int64_t File_Seek(void** file, int64_t distance, uint32_t method);
VESSA_API int32_t File_SetEnd(void** file);

VESSA_END_C

#endif
