/* Folders: create (with or without missing parents), remove, move, existence
 * and emptiness tests, deletion of every file directly in a folder. Each
 * operation has a (text, length) form (-1 = up to the NUL) and a UniStr form.
 * Success records code 0; a failed system call records the system's error;
 * an empty path or a missing source folder records code 1
 * "Directory does not exists.". */
#ifndef VESSA_CORE_DIR_H
#define VESSA_CORE_DIR_H

#include "vessa/core/strrec.h"

VESSA_BEGIN_C

VESSA_API int32_t Dir_Create(const char16_t* path, int32_t length, uint8_t createParents);
VESSA_API int32_t Dir_CreateUniStr(UNISTR_* const* path, uint8_t createParents);
VESSA_API int32_t Dir_Remove(const char16_t* path, int32_t length);
VESSA_API int32_t Dir_RemoveUniStr(UNISTR_* const* path);
VESSA_API int32_t Dir_Move(const char16_t* source, const char16_t* target);
VESSA_API int32_t Dir_MoveUniStr(UNISTR_* const* source, UNISTR_* const* target);
/* The existence and emptiness tests never record a system error. */
VESSA_API int32_t Dir_Exists(const char16_t* path, int32_t length);
VESSA_API int32_t Dir_ExistsUniStr(UNISTR_* const* path);
VESSA_API int32_t Dir_DeleteFiles(const char16_t* path, int32_t length);
VESSA_API int32_t Dir_DeleteFilesUniStr(UNISTR_* const* path);
/* True when the folder holds no file (subfolders do not count); a folder that
 * cannot be searched counts as empty. */
VESSA_API int32_t Dir_IsEmpty(const char16_t* path, int32_t length);
VESSA_API int32_t Dir_IsEmptyUniStr(UNISTR_* const* path);
/* Kept for the export table: records code 1 "Directory does not exists." and
 * returns false; `parent` is left as it is. */
VESSA_API int32_t Dir_GetParentUniStr(UNISTR_* const* path, UNISTR_** parent);

VESSA_END_C

#endif
