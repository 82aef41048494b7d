// The listing's callback, shared by the folder listings.
#pragma once
#include "vessa/core/fileinfo.h"

extern "C" {

// Skips "." and "..", appends a FILEINFO_ built from the entry to the ARRAY_
// given as `array`; true for every other entry, stored or not.
uint8_t FileInfoArray_AddFindData(const struct WIN32_FIND_DATAW_* entry, void* array);

}  // extern "C"
