/* File information and whole-file operations: a caller-held record describing
 * one directory entry, listings into a FileInfoArray (an ARRAY_ of FILEINFO_
 * records), enumeration with a callback, copy, move, delete, existence tests
 * and a guarded deletion of the files matching a pattern. Paths are UTF-16.
 * None of these operations clears the error record on entry. */
#ifndef VESSA_CORE_FILEINFO_H
#define VESSA_CORE_FILEINFO_H

#include "vessa/core/array.h"
#include "vessa/core/datetime.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

/* The system's find record (592 bytes, laid out as the platform layer defines it). */
struct WIN32_FIND_DATAW_;

/* A zero-filled record is the empty entry. The record owns one reference to
 * its name; the times are local. */
typedef struct FILEINFO_ {
  UNISTR_* name;
  uint32_t attributes; /* 0x10: a folder */
  DATETIME_ created;
  DATETIME_ accessed;
  DATETIME_ written;
  uint64_t size;
} FILEINFO_;

#ifdef __cplusplus
static_assert(offsetof(FILEINFO_, name) == 0, "FILEINFO_ layout");
static_assert(offsetof(FILEINFO_, attributes) == 8, "FILEINFO_ layout");
static_assert(offsetof(FILEINFO_, created) == 16, "FILEINFO_ layout");
static_assert(offsetof(FILEINFO_, accessed) == 24, "FILEINFO_ layout");
static_assert(offsetof(FILEINFO_, written) == 32, "FILEINFO_ layout");
static_assert(offsetof(FILEINFO_, size) == 40, "FILEINFO_ layout");
static_assert(sizeof(FILEINFO_) == 48, "FILEINFO_ layout");
#endif

/* Called with each found entry and the user pointer; true counts the entry. */
typedef uint8_t (*FileEnumProc)(const struct WIN32_FIND_DATAW_* entry, void* user);

VESSA_API FILEINFO_* FileInfo_Init(FILEINFO_* info);
VESSA_API void FileInfo_InitCopy(FILEINFO_* target, const FILEINFO_* source);
VESSA_API void FileInfo_InitCopy2(FILEINFO_* target, const FILEINFO_* source); /* second export name */
VESSA_API void FileInfo_InitFindData(FILEINFO_* target, const struct WIN32_FIND_DATAW_* entry);
/* Releases the name (the handle keeps its stale value). */
VESSA_API void FileInfo_Release(FILEINFO_* info);
VESSA_API void FileInfo_Assign(FILEINFO_* target, const FILEINFO_* source);
VESSA_API void FileInfo_AssignFindData(FILEINFO_* target, const struct WIN32_FIND_DATAW_* entry);

VESSA_API int32_t File_Copy(const char16_t* source, const char16_t* target, uint8_t overwrite);
VESSA_API int32_t File_Move(const char16_t* source, const char16_t* target);
VESSA_API int32_t File_Delete(const char16_t* path);
/* True for an existing entry that is not a folder; records nothing. */
VESSA_API int32_t File_Exists(const char16_t* path);
/* True when the file opens for reading and writing without sharing; records nothing. */
VESSA_API int32_t File_CanOpenExclusive(const char16_t* path);
VESSA_API int32_t File_ForEach(const char16_t* pattern, int32_t length, FileEnumProc proc, void* user);
VESSA_API int32_t File_ForEachUniStr(UNISTR_* const* pattern, FileEnumProc proc, void* user);
/* Appends an element per matching entry ("." and ".." skipped); never clears. */
VESSA_API int32_t File_List(const char16_t* pattern, int32_t length, ARRAY_* array);
VESSA_API int32_t File_ListUniStr(UNISTR_* const* pattern, ARRAY_* array);
/* `text` is a folder, a backslash and a pattern; texts with fewer than two
 * backslashes are refused (code 1). Returns the files deleted (and, with the
 * removal flag, the subfolders removed). Links to folders are never entered. */
VESSA_API int32_t File_DeleteMatching(const char16_t* text, int32_t length, int32_t continueOnError,
                                      int32_t recurse, int32_t removeFolders);
VESSA_API int32_t File_DeleteMatchingUniStr(UNISTR_* const* text, int32_t continueOnError, int32_t recurse,
                                            int32_t removeFolders);

VESSA_END_C

#endif
