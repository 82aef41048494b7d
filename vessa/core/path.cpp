// Path text operations on UniStr handles.
#include "vessa/core/path.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/unistr.h"

#include "platform/file.h"

#include <cstring>

namespace {

int32_t textLength(const char16_t* s) {
  int32_t n = 0;
  while (s[n]) ++n;
  return n;
}

int32_t lastIndexOf(const char16_t* s, int32_t n, char16_t c) {
  for (int32_t i = n - 1; i >= 0; --i)
    if (s[i] == c) return i;
  return -1;
}

// Replaces the output with (text, n); built before the old text goes, so the
// text may lie in the output's own record.
void give(UNISTR_** out, const char16_t* text, int32_t n) {
  if (n <= 0) {
    UniStr_Clear(out);
    return;
  }
  UniStr_AssignWide(out, text, n);
}

void replaceAll(UNISTR_** path, char16_t from, char16_t to) {
  int32_t n = UniStr_Length(path);
  if (!n) return;
  char16_t* s = UniStr_GetBuffer(path);
  if (UniStr_Length(path) != n) return;  // the private copy could not be made
  for (int32_t i = 0; i < n; ++i)
    if (s[i] == from) s[i] = to;
}

void addSeparator(UNISTR_** path, char16_t sep) {
  int32_t n = UniStr_Length(path);
  if (n && UniStr_CStr(path)[n - 1] != sep) UniStr_AppendChar(path, sep);
}

// Asks `fill` for a text of unknown length: it returns the size it needs (with
// the NUL) when the buffer is short, the length written otherwise, 0 on failure.
// The result is the length given out, 0 when the system failed, -1 without memory.
template <typename Fill>
int32_t fetch(UNISTR_** out, Fill fill) {
  DWORD need = fill(nullptr, 0);
  for (int round = 0; need && round < 4; ++round) {
    UNISTR_* temp = nullptr;
    UniStr_SetLength(&temp, (int32_t)need - 1);
    if (!temp) return -1;
    DWORD got = fill(UniStr_GetBuffer(&temp), need);
    if (got && got < need) {
      UniStr_SetCapacity(&temp, (int32_t)got + 1);
      UniStr_SetLength(&temp, (int32_t)got);
      UniStr_Assign(out, &temp);
      UniStr_Release(&temp);
      return (int32_t)got;
    }
    UniStr_Release(&temp);
    need = got;  // it grew in between: try again at the new size
  }
  return 0;
}

}  // namespace

extern "C" {

void Path_GetFileName(const char16_t* path, int32_t length, UNISTR_** out) {
  if (!path || length == 0) {
    UniStr_Clear(out);
    return;
  }
  if (length < 0) length = textLength(path);
  int32_t slash = lastIndexOf(path, length, u'\\');
  if (slash < 0) {
    give(out, path, length);
  } else {
    give(out, path + slash + 1, textLength(path + slash + 1));
  }
}

void Path_GetFileNameUniStr(UNISTR_* const* path, UNISTR_** out) {
  Path_GetFileName(UniStr_CStr(path), UniStr_Length(path), out);
}

void Path_GetDirectory(const char16_t* path, int32_t, UNISTR_** out) {
  int32_t slash = path ? lastIndexOf(path, textLength(path), u'\\') : -1;
  give(out, path, slash + 1);
}

void Path_GetDirectoryUniStr(UNISTR_* const* path, UNISTR_** out) {
  Path_GetDirectory(UniStr_CStr(path), -1, out);
}

void Path_GetExtension(const char16_t* path, int32_t, UNISTR_** out) {
  int32_t n = path ? textLength(path) : 0;
  int32_t dot = n ? lastIndexOf(path, n, u'.') : -1;
  if (dot < 0 || lastIndexOf(path, n, u'\\') > dot) {
    UniStr_Clear(out);
    return;
  }
  give(out, path + dot + 1, n - dot - 1);
}

void Path_GetExtensionUniStr(UNISTR_* const* path, UNISTR_** out) {
  Path_GetExtension(UniStr_CStr(path), -1, out);
}

void Path_Split(const char16_t* path, int32_t, UNISTR_** folder, UNISTR_** name) {
  int32_t n = path ? textLength(path) : 0;
  int32_t slash = n ? lastIndexOf(path, n, u'\\') : -1;
  if (slash < 0) {
    UniStr_Clear(folder);
    UniStr_Clear(name);
    return;
  }
  // Both parts are made before either output changes: either may be the
  // record the text lies in.
  UNISTR_* f = nullptr;
  UNISTR_* rest = nullptr;
  give(&f, path, slash + 1);
  give(&rest, path + slash + 1, n - slash - 1);
  UniStr_Assign(folder, &f);
  UniStr_Assign(name, &rest);
  UniStr_Release(&f);
  UniStr_Release(&rest);
}

void Path_SplitUniStr(UNISTR_* const* path, UNISTR_** folder, UNISTR_** name) {
  Path_Split(UniStr_CStr(path), -1, folder, name);
}

void Path_ChangeExtension(UNISTR_** path, UNISTR_* const* extension) {
  UNISTR_* ext = nullptr;
  UniStr_InitCopy(&ext, extension);  // holds the extension even when it is the path itself
  int32_t n = UniStr_Length(path);
  if (n) {
    const char16_t* s = UniStr_GetBuffer(path);
    if (UniStr_Length(path) != n) n = 0;  // the private copy could not be made
    for (int32_t i = n - 1; i >= 0; --i) {
      if (s[i] == u'.') {
        UniStr_SetLength(path, i);
        break;
      }
      if (s[i] == u'\\' || s[i] == u'/') break;
    }
  }
  int32_t e = UniStr_Length(&ext);
  if (e >= 1) {
    if (lastIndexOf(UniStr_CStr(&ext), e, u'.') < 0) UniStr_AppendChar(path, u'.');
    UniStr_AppendUniStr(path, &ext);
  }
  UniStr_Release(&ext);
}

int32_t Path_GetCurrentDir(UNISTR_** out) {
  int32_t n = fetch(out, [](char16_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
  if (n < 0) vessa::err::lib(vessa::kMsgNoMemory);
  if (!n) vessa::err::os();
  return n < 0 ? 0 : n;
}

int32_t Path_SetCurrentDir(UNISTR_* const* path) {
  if (!SetCurrentDirectoryW(UniStr_CStr(path))) {
    vessa::err::os();
    return 0;
  }
  return 1;
}

void Path_AddBackslash(UNISTR_** path) { addSeparator(path, u'\\'); }
void Path_AddSlash(UNISTR_** path) { addSeparator(path, u'/'); }
void Path_ToBackslashes(UNISTR_** path) { replaceAll(path, u'/', u'\\'); }
void Path_ToSlashes(UNISTR_** path) { replaceAll(path, u'\\', u'/'); }

void Path_GetFullPath(const char16_t* path, int32_t length, UNISTR_** out) {
  if (!path || length == 0) {
    UniStr_Clear(out);
    return;
  }
  UNISTR_* copy = nullptr;
  if (length > 0 && path[length - 1] != 0) {
    UniStr_SetLength(&copy, length);
    if (!copy) {
      UniStr_Clear(out);
      return;
    }
    std::memcpy(UniStr_GetBuffer(&copy), path, (size_t)length * sizeof(char16_t));
    path = UniStr_CStr(&copy);
  }
  // The full path may be longer than the classic 259 units: it is fetched at
  // whatever length it has, never cut or blanked.
  if (fetch(out, [path](char16_t* buf, DWORD size) { return GetFullPathNameW(path, size, buf, nullptr); }) <= 0)
    UniStr_Clear(out);
  UniStr_Release(&copy);
}

void Path_GetFullPathUniStr(UNISTR_* const* path, UNISTR_** out) {
  Path_GetFullPath(UniStr_CStr(path), UniStr_Length(path), out);
}

}  // extern "C"
