// Folder operations over the system's folder calls.
#include "vessa/core/dir.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file_internal.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/unistr.h"

#include "platform/errors.h"
#include "platform/file.h"

namespace {

using vessa::err::clear;
using vessa::err::os;
using vessa::file::TempUniStr;

constexpr const char16_t* kNoFolder = u"Directory does not exists.";

bool exists(const char16_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return attributes & FILE_ATTRIBUTE_DIRECTORY;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return false;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path, &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
}

// folder + "*.*", with a backslash between them unless the folder ends in one.
void allFilesPattern(UNISTR_** out, UNISTR_* const* folder) {
  UniStr_AssignCopy(out, folder);
  int32_t n = UniStr_Length(folder);
  UniStr_AppendWide(out, n && UniStr_CStr(folder)[n - 1] == u'\\' ? u"*.*" : u"\\*.*", -1);
}

}  // namespace

extern "C" {

int32_t Dir_ExistsUniStr(UNISTR_* const* path) { return exists(UniStr_CStr(path)); }

int32_t Dir_Exists(const char16_t* path, int32_t length) {
  TempUniStr temp(path, length);
  return Dir_ExistsUniStr(temp.handle());
}

int32_t Dir_CreateUniStr(UNISTR_* const* path, uint8_t createParents) {
  if (UniStr_IsEmpty(path)) {
    vessa::err::lib(kNoFolder);
    return 0;
  }
  const char16_t* text = UniStr_CStr(path);
  if (exists(text)) {
    clear();
    return 1;
  }
  if (CreateDirectoryW(text, nullptr)) {
    clear();
    return 1;
  }
  if (!createParents) {
    os();
    return 0;
  }
  // Each prefix up to a backslash, after the drive part, made in turn.
  UNISTR_* prefix = nullptr;
  int32_t n = UniStr_Length(path);
  int32_t start = n > 2 && text[1] == u':' && text[2] == u'\\' ? 3 : 0;
  for (int32_t i = start; i < n; ++i) {
    if (text[i] != u'\\') continue;
    UniStr_AssignWide(&prefix, text, i);
    const char16_t* p = UniStr_CStr(&prefix);
    if (!exists(p) && !CreateDirectoryW(p, nullptr)) {
      os();
      UniStr_Release(&prefix);
      return 0;
    }
  }
  UniStr_Release(&prefix);
  if (!exists(UniStr_CStr(path)) && !CreateDirectoryW(UniStr_CStr(path), nullptr)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t Dir_Create(const char16_t* path, int32_t length, uint8_t createParents) {
  TempUniStr temp(path, length);
  return Dir_CreateUniStr(temp.handle(), createParents);
}

int32_t Dir_RemoveUniStr(UNISTR_* const* path) {
  if (!RemoveDirectoryW(UniStr_CStr(path))) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t Dir_Remove(const char16_t* path, int32_t length) {
  if (path && length < 0) {
    if (!RemoveDirectoryW(path)) {
      os();
      return 0;
    }
    clear();
    return 1;
  }
  TempUniStr temp(path, length);
  return Dir_RemoveUniStr(temp.handle());
}

int32_t Dir_Move(const char16_t* source, const char16_t* target) {
  if (!source || !exists(source)) {
    vessa::err::lib(kNoFolder);
    return 0;
  }
  if (!MoveFileW(source, target)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t Dir_MoveUniStr(UNISTR_* const* source, UNISTR_* const* target) {
  return Dir_Move(UniStr_CStr(source), UniStr_CStr(target));
}

int32_t Dir_DeleteFilesUniStr(UNISTR_* const* path) {
  if (UniStr_IsEmpty(path)) {
    vessa::err::lib(kNoFolder);
    return 0;
  }
  UNISTR_* pattern = nullptr;
  allFilesPattern(&pattern, path);
  // Cleared first: with nothing to delete, an older error must not read as this one.
  clear();
  File_DeleteMatchingUniStr(&pattern, 0, 0, 0);
  UniStr_Release(&pattern);
  return Err_GetCode() == 0;
}

int32_t Dir_DeleteFiles(const char16_t* path, int32_t length) {
  TempUniStr temp(path, length);
  return Dir_DeleteFilesUniStr(temp.handle());
}

int32_t Dir_IsEmptyUniStr(UNISTR_* const* path) {
  if (UniStr_IsEmpty(path)) {
    vessa::err::lib(kNoFolder);
    return 0;
  }
  UNISTR_* pattern = nullptr;
  allFilesPattern(&pattern, path);
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(UniStr_CStr(&pattern), &entry);
  UniStr_Release(&pattern);
  if (find == INVALID_HANDLE_VALUE) return 1;
  bool empty = true;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      empty = false;
      break;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return empty;
}

int32_t Dir_IsEmpty(const char16_t* path, int32_t length) {
  if (!path || length == 0) {
    vessa::err::lib(kNoFolder);
    return 0;
  }
  TempUniStr temp(path, length);
  return Dir_IsEmptyUniStr(temp.handle());
}

int32_t Dir_GetParentUniStr(UNISTR_* const*, UNISTR_**) {
  vessa::err::lib(kNoFolder);
  return 0;
}

}  // extern "C"
