// File mappings and their views over mmap. A mapping holds its own descriptor
// (a duplicate of the file's, or an anonymous memory file), so closing the file
// handle first does not take the section away; a view outlives its mapping.
#include "file_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::file {

namespace {

struct MappingObject : KernelObject {
  int fd = -1;
  uint64_t size = 0;
  bool writable = false;
  bool copyOnWrite = false;
  std::string path;
  MappingObject() { kind = KernelKind::Mapping; }
  ~MappingObject() override {
    if (fd >= 0) ::close(fd);
  }
};

std::mutex g_viewsLock;
std::map<uintptr_t, size_t>& views() {
  static auto* v = new std::map<uintptr_t, size_t>();
  return *v;
}

}  // namespace

}  // namespace platform::file

using namespace platform::file;

extern "C" {

HANDLE CreateFileMappingW(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR) {
  uint64_t size = ((uint64_t)sizeHigh << 32) | sizeLow;
  DWORD kind = protect & 0xFF;
  bool writable = kind == PAGE_READWRITE || kind == PAGE_EXECUTE_READWRITE;
  bool copy = kind == PAGE_WRITECOPY;
  if (!writable && !copy && kind != PAGE_READONLY && kind != PAGE_EXECUTE_READ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* m = new MappingObject();
  m->writable = writable;
  m->copyOnWrite = copy;
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = 0;
    if (faultHit(PLATFORM_FOP_MAP, std::string(), error)) {
      releaseKernelObject(m);
      SetLastError(error);
      return nullptr;
    }
    if (!size) {
      releaseKernelObject(m);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    m->fd = ::memfd_create("vessa-section", MFD_CLOEXEC);
    if (m->fd < 0 || ::ftruncate(m->fd, (off_t)size) != 0) {
      int e = errno;
      releaseKernelObject(m);
      SetLastError(e == ENOSPC || e == ENOMEM || e == EFBIG ? ERROR_NOT_ENOUGH_MEMORY
                                                             : Platform_ErrnoToWin32(e, PLATFORM_EEXIST_FILE));
      return nullptr;
    }
    m->size = size;
    return m;
  }
  FileObject* f = asFile(file);
  if (!f) {
    releaseKernelObject(m);
    return nullptr;
  }
  DWORD error = 0;
  if (faultHit(PLATFORM_FOP_MAP, f->path, error)) {
    releaseKernelObject(m);
    SetLastError(error);
    return nullptr;
  }
  if (!f->canRead || (writable && !f->canWrite)) {
    releaseKernelObject(m);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    int e = errno;
    releaseKernelObject(m);
    SetLastError(Platform_ErrnoToWin32(e, PLATFORM_EEXIST_FILE));
    return nullptr;
  }
  if (!size) size = (uint64_t)st.st_size;
  if (!size) {
    releaseKernelObject(m);
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > (uint64_t)st.st_size) {
    // A section larger than its file grows the file, as far as it may be written.
    if (!writable || ::ftruncate(f->fd, (off_t)size) != 0) {
      releaseKernelObject(m);
      SetLastError(writable ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  m->fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
  if (m->fd < 0) {
    int e = errno;
    releaseKernelObject(m);
    SetLastError(Platform_ErrnoToWin32(e, PLATFORM_EEXIST_FILE));
    return nullptr;
  }
  m->size = size;
  m->path = f->path;
  return m;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  platform::KernelObject* o = platform::asKernelObject(mapping);
  if (!o || o->kind != platform::KernelKind::Mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* m = static_cast<MappingObject*>(o);
  DWORD error = 0;
  if (faultHit(PLATFORM_FOP_MAP, m->path, error)) {
    SetLastError(error);
    return nullptr;
  }
  uint64_t offset = ((uint64_t)offsetHigh << 32) | offsetLow;
  static const uint64_t page = (uint64_t)::sysconf(_SC_PAGESIZE);
  if (offset % page) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= m->size || (bytes && bytes > m->size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!bytes) bytes = (SIZE_T)(m->size - offset);
  bool write = (access & FILE_MAP_WRITE) != 0;
  bool copy = (access & FILE_MAP_COPY) != 0 && !write;
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  int flags = copy || m->copyOnWrite ? MAP_PRIVATE : MAP_SHARED;
  void* p = ::mmap(nullptr, bytes, prot, flags, m->fd, (off_t)offset);
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_viewsLock);
  views()[(uintptr_t)p] = bytes;
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  size_t length;
  {
    std::lock_guard<std::mutex> g(g_viewsLock);
    auto it = views().find((uintptr_t)base);
    if (it == views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    views().erase(it);
  }
  ::munmap(const_cast<void*>(base), length);
  return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes) {
  uintptr_t start = 0;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> g(g_viewsLock);
    auto it = views().upper_bound((uintptr_t)base);
    if (it == views().begin()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    --it;
    if ((uintptr_t)base >= it->first + it->second) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    start = it->first;
    length = it->second;
  }
  static const uintptr_t page = (uintptr_t)::sysconf(_SC_PAGESIZE);
  uintptr_t from = (uintptr_t)base & ~(page - 1);
  uintptr_t end = bytes ? (uintptr_t)base + bytes : start + length;
  if (end > start + length) end = start + length;
  if (::msync((void*)from, end - from, MS_SYNC) != 0) {
    SetLastError(Platform_ErrnoToWin32(errno, PLATFORM_EEXIST_FILE));
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
