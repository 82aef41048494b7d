/* Text operations on Windows paths held in UniStr handles: file name, folder
 * part, extension, split, change of extension, separators, the current folder
 * and the full path. The separator is '\'; a few operations also know '/'.
 * Outputs are handles whose old text is replaced, and an output may be the
 * input's own handle. Only the current-folder operations record anything (their
 * failures); none clears the error record. */
#ifndef VESSA_CORE_PATH_H
#define VESSA_CORE_PATH_H

#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* The text after the last '\' found within `length`, running on to the end of
 * the text; the whole text of that length when it holds none. */
VESSA_API void Path_GetFileName(const char16_t* path, int32_t length, UNISTR_** out);
VESSA_API void Path_GetFileNameUniStr(UNISTR_* const* path, UNISTR_** out);
/* These three read the text to its NUL; the length is not used. */
VESSA_API void Path_GetDirectory(const char16_t* path, int32_t length, UNISTR_** out);
VESSA_API void Path_GetDirectoryUniStr(UNISTR_* const* path, UNISTR_** out);
VESSA_API void Path_GetExtension(const char16_t* path, int32_t length, UNISTR_** out);
VESSA_API void Path_GetExtensionUniStr(UNISTR_* const* path, UNISTR_** out);
VESSA_API void Path_Split(const char16_t* path, int32_t length, UNISTR_** folder, UNISTR_** name);
VESSA_API void Path_SplitUniStr(UNISTR_* const* path, UNISTR_** folder, UNISTR_** name);
/* Cuts the old extension (after the last '.' of the last part) and appends the
 * new one, with a '.' unless its text already holds one. */
VESSA_API void Path_ChangeExtension(UNISTR_** path, UNISTR_* const* extension);
VESSA_API int32_t Path_GetCurrentDir(UNISTR_** out);
VESSA_API int32_t Path_SetCurrentDir(UNISTR_* const* path);
VESSA_API void Path_AddBackslash(UNISTR_** path);
VESSA_API void Path_AddSlash(UNISTR_** path);
VESSA_API void Path_ToBackslashes(UNISTR_** path);
VESSA_API void Path_ToSlashes(UNISTR_** path);
/* The absolute form: current drive and folder filled in, "." and ".." and
 * doubled separators resolved; of any length. Empty when it has none. */
VESSA_API void Path_GetFullPath(const char16_t* path, int32_t length, UNISTR_** out);
VESSA_API void Path_GetFullPathUniStr(UNISTR_* const* path, UNISTR_** out);

VESSA_END_C

#endif
