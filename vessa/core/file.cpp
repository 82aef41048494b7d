// File handles over the system's file calls, reporting through the error record.
#include "vessa/core/file.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/format.h"
#include "vessa/core/mem.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace {

using vessa::err::clear;
using vessa::err::os;

// A block from the library heap, freed at scope end.
struct Block {
  Block() = default;
  explicit Block(uint32_t units) { alloc(units); }
  ~Block() {
    if (p) Mem_Free(p);
  }
  char16_t* alloc(uint32_t units) { return p = static_cast<char16_t*>(Mem_Alloc(units * sizeof(char16_t))); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  char16_t* p = nullptr;
};

void closeHeld(void** file) {
  if (*file != INVALID_HANDLE_VALUE) {
    CloseHandle(*file);
    *file = INVALID_HANDLE_VALUE;
  }
}

}  // namespace

extern "C" {

void File_InitMove(void** target, void** source) {
  if (target == source) return;
  *target = *source;
  *source = INVALID_HANDLE_VALUE;
}

int32_t File_Close(void** file) {
  if (*file == INVALID_HANDLE_VALUE) return -1;
  BOOL closed = CloseHandle(*file);
  *file = INVALID_HANDLE_VALUE;
  return closed;
}

void File_OpenEx(void** file, const char16_t* path, uint32_t access, uint32_t disposition, uint32_t share,
                 uint32_t attributes) {
  closeHeld(file);
  *file = CreateFileW(path, access, share, nullptr, disposition, attributes ? attributes : FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (*file == INVALID_HANDLE_VALUE) {
    os();
  } else {
    clear();
  }
}

void File_Open(void** file, const char16_t* path, const char* mode) {
  uint32_t access = GENERIC_READ, disposition = OPEN_EXISTING;
  if (mode && (mode[0] == 'r' || mode[0] == 'w')) {
    bool plus = mode[1] == '+';
    if (mode[0] == 'w') {
      access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
    } else if (plus) {
      access = GENERIC_READ | GENERIC_WRITE;
    }
  }
  File_OpenEx(file, path, access, disposition, 0, FILE_ATTRIBUTE_NORMAL);
}

uint32_t File_CreateTemp(void** file, const char16_t* folder, const char16_t* prefix, uint32_t first,
                         uint32_t share, uint32_t attributes) {
  closeHeld(file);
  if (!attributes) attributes = FILE_ATTRIBUTE_NORMAL;
  if (!prefix) prefix = u"";
  // In the system's temporary folder, shared by every user, the file is
  // private to its creator.
  if (!folder || !*folder) attributes |= FILE_ATTRIBUTE_TEMPORARY;
  // The system's folder is taken at its real length: a long one must not be
  // cut, or the caller could not rebuild the name from folder and number.
  Block tempFolder;
  if (!folder || !*folder) {
    DWORD need = GetTempPathW(0, nullptr);
    if (!tempFolder.alloc(need + 1)) {
      vessa::err::lib(vessa::kMsgNoMemory);
      return first + 1000;
    }
    if (!GetTempPathW(need + 1, tempFolder.p)) tempFolder.p[0] = 0;
    folder = tempFolder.p;
  }
  int32_t folderLength = 0;
  while (folder[folderLength]) ++folderLength;
  const char16_t* format = folderLength && (folder[folderLength - 1] == u'\\' || folder[folderLength - 1] == u'/')
                               ? u"%s%s%u.tmp"
                               : u"%s\\%s%u.tmp";
  int32_t longest = WText_Printf(nullptr, 0, format, folder, prefix, 4294967295u);
  Block name((uint32_t)longest + 1);
  if (!name.p) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return first + 1000;
  }
  HANDLE made = INVALID_HANDLE_VALUE;
  uint64_t number = first;
  auto attempt = [&](uint64_t n) {
    WText_Printf(name.p, longest + 1, format, folder, prefix, (uint32_t)n);
    made = CreateFileW(name.p, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW, attributes, nullptr);
    return platform::tempTryOf(made);
  };
  if (!platform::createUnique({.first = first, .tries = 1000}, attempt, &number)) {
    os();
    return first + 1000;
  }
  *file = made;
  clear();
  return (uint32_t)number;
}

int32_t File_Read(void** file, void* buffer, int32_t count) {
  if (!buffer || count <= 0) return 0;
  DWORD done = 0;
  if (!ReadFile(*file, buffer, (DWORD)count, &done, nullptr)) {
    os();
    return 0;
  }
  clear();
  return (int32_t)done;
}

int32_t File_Write(void** file, const void* buffer, int32_t count) {
  if (!buffer || count <= 0) return 0;
  DWORD done = 0;
  if (!WriteFile(*file, buffer, (DWORD)count, &done, nullptr)) {
    os();
    return 0;
  }
  clear();
  return (int32_t)done;
}

int64_t File_GetSize(void** file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(*file, &size)) {
    os();
    return 0;
  }
  clear();
  return size.QuadPart;
}

int64_t File_GetPosition(void** file) {
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(*file, zero, &pos, FILE_CURRENT)) {
    os();
    return 0;
  }
  clear();
  return pos.QuadPart;
}

int64_t File_Seek(void** file, int64_t distance, uint32_t method) {
  LARGE_INTEGER d, pos{};
  d.QuadPart = distance;
  if (SetFilePointerEx(*file, d, &pos, method)) {
    clear();
    return pos.QuadPart;
  }
  // The caller learns where the pointer still stands, the error stays recorded.
  os();
  LARGE_INTEGER zero{};
  return SetFilePointerEx(*file, zero, &pos, FILE_CURRENT) ? pos.QuadPart : 0;
}

int32_t File_SetEnd(void** file) {
  if (!SetEndOfFile(*file)) {
    os();
    return 0;
  }
  clear();
  return 1;
}

}  // extern "C"
