// File information records, listings and the whole-file operations.
#include "vessa/core/fileinfo.h"
#include "vessa/core/fileinfo_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/file_internal.h"
#include "vessa/core/unistr.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace {

using vessa::err::clear;
using vessa::err::os;
using vessa::file::TempUniStr;

bool isDotEntry(const char16_t* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

int32_t enumerate(const char16_t* pattern, FileEnumProc proc, void* user) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int32_t count = 0;
  do {
    if (proc(&entry, user)) ++count;
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return count;
}

// A listing leaves an earlier error in place: the array's growth records
// success as it goes, which must not wipe what the caller had not read yet.
class KeepError {
 public:
  KeepError() : code_(Err_GetCode()) {
    if (code_) UniStr_InitWide(&message_, Err_GetMessage(), -1);
  }
  ~KeepError() {
    if (code_ && Err_GetCode() == 0) Err_Set(code_, UniStr_CStr(&message_), UniStr_Length(&message_));
    UniStr_Release(&message_);
  }
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;

 private:
  int32_t code_;
  UNISTR_* message_ = nullptr;
};

// path = folder + tail, in a handle of the caller's.
void join(UNISTR_** out, UNISTR_* const* folder, const char16_t* tail, int32_t tailLength = -1) {
  UniStr_AssignCopy(out, folder);
  UniStr_AppendWide(out, tail, tailLength);
}

int32_t walkFolder(UNISTR_* const* folder, UNISTR_* const* pattern, bool keepGoing, bool recurse,
                   bool removeFolders);

// Every real subfolder of `folder`, walked with the pattern and then removed
// when asked. Links to folders are left alone: following one would delete
// outside the tree, and a link to an ancestor would never end.
int32_t subfolderPass(UNISTR_* const* folder, UNISTR_* const* pattern, bool keepGoing, bool removeFolders) {
  UNISTR_* search = nullptr;
  join(&search, folder, u"*.*");
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(UniStr_CStr(&search), &entry);
  UniStr_Release(&search);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int32_t count = 0;
  UNISTR_* sub = nullptr;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || isDotEntry(entry.cFileName))
      continue;
    join(&sub, folder, entry.cFileName);
    UniStr_AppendChar(&sub, u'\\');
    count += walkFolder(&sub, pattern, keepGoing, true, removeFolders);
    if (!removeFolders) continue;
    if (RemoveDirectoryW(UniStr_CStr(&sub))) {
      clear();
      ++count;
    } else {
      os();
      if (!keepGoing) break;
      ++count;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  UniStr_Release(&sub);
  return count;
}

int32_t walkFolder(UNISTR_* const* folder, UNISTR_* const* pattern, bool keepGoing, bool recurse,
                   bool removeFolders) {
  UNISTR_* path = nullptr;
  join(&path, folder, UniStr_CStr(pattern), UniStr_Length(pattern));
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(UniStr_CStr(&path), &entry);
  int32_t count = 0;
  if (find != INVALID_HANDLE_VALUE) {
    bool stopped = false;
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      join(&path, folder, entry.cFileName);
      if (File_Delete(UniStr_CStr(&path)) || keepGoing) {
        ++count;
      } else {
        stopped = true;
        break;
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    if (stopped) {
      UniStr_Release(&path);
      return count;
    }
  }
  UniStr_Release(&path);
  if (recurse) count += subfolderPass(folder, pattern, keepGoing, removeFolders);
  return count;
}

}  // namespace

extern "C" {

FILEINFO_* FileInfo_Init(FILEINFO_* info) {
  *info = FILEINFO_{};
  return info;
}

void FileInfo_InitCopy(FILEINFO_* target, const FILEINFO_* source) {
  if (target == source) return;
  UniStr_InitCopy(&target->name, &source->name);
  target->attributes = source->attributes;
  target->created = source->created;
  target->accessed = source->accessed;
  target->written = source->written;
  target->size = source->size;
}

void FileInfo_InitFindData(FILEINFO_* target, const struct WIN32_FIND_DATAW_* entry) {
  target->name = nullptr;
  FileInfo_AssignFindData(target, entry);
}

void FileInfo_Assign(FILEINFO_* target, const FILEINFO_* source) {
  if (target == source) return;
  UniStr_Assign(&target->name, &source->name);
  target->attributes = source->attributes;
  target->created = source->created;
  target->accessed = source->accessed;
  target->written = source->written;
  target->size = source->size;
}

void FileInfo_AssignFindData(FILEINFO_* target, const struct WIN32_FIND_DATAW_* entry) {
  UniStr_Release(&target->name);
  UniStr_InitWide(&target->name, entry->cFileName, -1);
  target->attributes = entry->dwFileAttributes;
  target->created = DateTime_FromFileTime(&entry->ftCreationTime, 1);
  target->accessed = DateTime_FromFileTime(&entry->ftLastAccessTime, 1);
  target->written = DateTime_FromFileTime(&entry->ftLastWriteTime, 1);
  target->size = ((uint64_t)entry->nFileSizeHigh << 32) | entry->nFileSizeLow;
}

int32_t File_Copy(const char16_t* source, const char16_t* target, uint8_t overwrite) {
  if (!CopyFileW(source, target, overwrite ? FALSE : TRUE)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t File_Move(const char16_t* source, const char16_t* target) {
  if (!MoveFileW(source, target)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t File_Delete(const char16_t* path) {
  if (!DeleteFileW(path)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

int32_t File_Exists(const char16_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES) return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return 0;
  // Anything else (a sharing or access failure) is no proof of absence.
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path, &entry);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  return !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

int32_t File_CanOpenExclusive(const char16_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(h);
  return 1;
}

int32_t File_ForEachUniStr(UNISTR_* const* pattern, FileEnumProc proc, void* user) {
  return enumerate(UniStr_CStr(pattern), proc, user);
}

int32_t File_ForEach(const char16_t* pattern, int32_t length, FileEnumProc proc, void* user) {
  if (length < 0) return enumerate(pattern, proc, user);
  TempUniStr temp(pattern, length);
  return File_ForEachUniStr(temp.handle(), proc, user);
}

uint8_t FileInfoArray_AddFindData(const struct WIN32_FIND_DATAW_* entry, void* user) {
  if (isDotEntry(entry->cFileName)) return 0;
  auto* array = static_cast<ARRAY_*>(user);
  FILEINFO_ found{};
  FileInfo_AssignFindData(&found, entry);
  int32_t before = array->count;
  Array_SetCount(array, before + 1);
  if (array->count == before + 1) FileInfo_Assign(static_cast<FILEINFO_*>(array->items[before]), &found);
  UniStr_Release(&found.name);
  return 1;
}

int32_t File_ListUniStr(UNISTR_* const* pattern, ARRAY_* array) {
  KeepError keep;
  return enumerate(UniStr_CStr(pattern), FileInfoArray_AddFindData, array);
}

int32_t File_List(const char16_t* pattern, int32_t length, ARRAY_* array) {
  KeepError keep;
  return File_ForEach(pattern, length, FileInfoArray_AddFindData, array);
}

int32_t File_DeleteMatching(const char16_t* text, int32_t length, int32_t continueOnError, int32_t recurse,
                            int32_t removeFolders) {
  // A pattern straight in a drive's root folder is refused: it would empty the drive.
  int32_t backslashes = 0, end = 0;
  if (text)
    for (; text[end]; ++end) backslashes += text[end] == u'\\';
  if (backslashes < 2) {
    vessa::err::lib(u"Can not delete files");
    return 0;
  }
  // The guard read the text to its NUL: a length past it would split (and
  // delete by) whatever lies behind the text.
  if (length < 0 || length > end) length = end;
  int32_t split = length - 1;
  while (split >= 0 && text[split] != u'\\') --split;
  TempUniStr folder(text, split + 1);
  TempUniStr pattern(text + split + 1, length - split - 1);
  int32_t count = walkFolder(folder.handle(), pattern.handle(), continueOnError & 0xFF, recurse & 0xFF,
                             removeFolders & 0xFF);
  if (continueOnError & 0xFF) clear();
  return count;
}

int32_t File_DeleteMatchingUniStr(UNISTR_* const* text, int32_t continueOnError, int32_t recurse,
                                  int32_t removeFolders) {
  return File_DeleteMatching(UniStr_IsNull(text) ? nullptr : UniStr_CStr(text), UniStr_Length(text),
                             continueOnError, recurse, removeFolders);
}

}  // extern "C"
