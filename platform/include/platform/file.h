// Windows-shaped files, folders, finds, temporary files and file mappings over
// POSIX. Paths are drive-shaped: "X:\..." maps to the folder VESSA_DRIVE_X
// (C: defaults to $XDG_DATA_HOME/vessa/drives/c, Z: to "/"), input takes '\'
// and '/' alike, and every path handed back uses '\'. A rooted path without a
// drive ("/tmp/x") is a plain POSIX path and works unchanged.
//
// Share modes are honoured between handles of this layer, in this process and
// in others: each open publishes its access and its refusals as open-file-
// description locks at the far end of the file's lock range, and an open,
// delete or move that conflicts fails with 32. Programs outside this layer do
// not see them (the locks are advisory).
#pragma once
#include "platform/types.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define SEC_COMMIT 0x08000000u

#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#ifndef ERROR_MAPPED_ALIGNMENT
#define ERROR_MAPPED_ALIGNMENT 1132
#endif
#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006
#endif

// The find record callers read field by field: 592 bytes, no padding.
typedef struct WIN32_FIND_DATAW_ {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;

typedef struct WIN32_FILE_ATTRIBUTE_DATA_ {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA;

typedef enum GET_FILEEX_INFO_LEVELS_ { GetFileExInfoStandard = 0 } GET_FILEEX_INFO_LEVELS;

#ifdef __cplusplus
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "find record is 592 bytes");
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44, "file name at 44");
static_assert(offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 564, "short name at 564");
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36, "attribute data is 36 bytes");
extern "C" {
#endif

// ---- handles -------------------------------------------------------------------
PLATFORM_API HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security,
                                DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Both loop over short transfers and interrupted calls until all is moved or the
// file ends; `done` receives what was moved, also when a later part failed.
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* done, void* overlapped);
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, DWORD* done, void* overlapped);
PLATFORM_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                                   DWORD method);
PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
PLATFORM_API BOOL SetEndOfFile(HANDLE file);
PLATFORM_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
PLATFORM_API DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
PLATFORM_API BOOL GetFileTime(HANDLE file, FILETIME* created, FILETIME* accessed, FILETIME* written);
// The creation time cannot be set on this system and is ignored.
PLATFORM_API BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed,
                              const FILETIME* written);

// ---- names ---------------------------------------------------------------------
PLATFORM_API DWORD GetFileAttributesW(LPCWSTR path);
PLATFORM_API BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Only FILE_ATTRIBUTE_READONLY is kept (as the owner's write permission).
PLATFORM_API BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
PLATFORM_API BOOL DeleteFileW(LPCWSTR path);
// Copying a file onto itself fails with 32 and leaves it whole.
PLATFORM_API BOOL CopyFileW(LPCWSTR source, LPCWSTR target, BOOL failIfExists);
// Never replaces an existing target (183) unless MOVEFILE_REPLACE_EXISTING is
// given; across devices a file is copied and deleted, a folder fails with 17.
PLATFORM_API BOOL MoveFileExW(LPCWSTR source, LPCWSTR target, DWORD flags);
PLATFORM_API BOOL MoveFileW(LPCWSTR source, LPCWSTR target);
PLATFORM_API BOOL CreateDirectoryW(LPCWSTR path, void* security);
PLATFORM_API BOOL RemoveDirectoryW(LPCWSTR path);

// ---- finds ---------------------------------------------------------------------
// Wildcards '*' and '?' in the last part, matched ASCII case-insensitively;
// a trailing ".*" also matches names without a dot. "." and ".." are
// delivered; symbolic links carry FILE_ATTRIBUTE_REPARSE_POINT.
PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
PLATFORM_API BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
PLATFORM_API BOOL FindClose(HANDLE find);

// ---- folders and full paths ------------------------------------------------------
// Each returns the length written without the NUL, or, when the buffer is too
// small, the size needed with the NUL; 0 on failure.
PLATFORM_API DWORD GetTempPathW(DWORD size, LPWSTR buffer);
PLATFORM_API UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR buffer);
// Textual: '/' becomes '\', doubled separators collapse, "." and ".." are
// resolved and never climb above the drive (or share) root.
PLATFORM_API DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart);
PLATFORM_API DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
PLATFORM_API BOOL SetCurrentDirectoryW(LPCWSTR path);

// ---- mappings ------------------------------------------------------------------
// `file` INVALID_HANDLE_VALUE makes an anonymous section of the given size.
PLATFORM_API HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD sizeHigh,
                                       DWORD sizeLow, LPCWSTR name);
PLATFORM_API LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                  SIZE_T bytes);
PLATFORM_API BOOL UnmapViewOfFile(LPCVOID base);
PLATFORM_API BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes);

// ---- paths for the rest of the platform layer ------------------------------------
// Drive path (or relative, or plain POSIX path) to a POSIX path in UTF-8.
// Returns the bytes written without the NUL, or the size needed with the NUL
// when `size` is too small; 0 with the last error set when it has no POSIX form.
PLATFORM_API DWORD Platform_PathToPosix(LPCWSTR path, char* buffer, DWORD size);
// POSIX path (absolute or relative to the current folder) to its drive form.
// The same return rule, in UTF-16 units.
PLATFORM_API DWORD Platform_PathFromPosix(const char* posix, LPWSTR buffer, DWORD size);
// The drive form of `path` with every symbolic link of its longest existing
// part followed and the rest appended as given; the same return rule. 0 with
// the last error set when a part exists but cannot be followed (a dangling link).
PLATFORM_API DWORD Platform_FinalPath(LPCWSTR path, LPWSTR buffer, DWORD size);

// ---- fault injection for tests ---------------------------------------------------
// Operations a fault can hit (a mask).
enum {
  PLATFORM_FOP_OPEN = 0x0001,     // CreateFileW
  PLATFORM_FOP_READ = 0x0002,     // each transfer inside ReadFile
  PLATFORM_FOP_WRITE = 0x0004,    // each transfer inside WriteFile
  PLATFORM_FOP_SEEK = 0x0008,     // SetFilePointer(Ex)
  PLATFORM_FOP_SETEND = 0x0010,   // SetEndOfFile
  PLATFORM_FOP_SIZE = 0x0020,     // GetFileSize(Ex)
  PLATFORM_FOP_FLUSH = 0x0040,    // FlushFileBuffers
  PLATFORM_FOP_DELETE = 0x0080,   // DeleteFileW
  PLATFORM_FOP_MOVE = 0x0100,     // MoveFile(Ex)W
  PLATFORM_FOP_COPY = 0x0200,     // CopyFileW
  PLATFORM_FOP_MKDIR = 0x0400,    // CreateDirectoryW
  PLATFORM_FOP_RMDIR = 0x0800,    // RemoveDirectoryW
  PLATFORM_FOP_ATTR = 0x1000,     // GetFileAttributes(Ex)W, SetFileAttributesW
  PLATFORM_FOP_FIND = 0x2000,     // FindFirstFileW
  PLATFORM_FOP_MAP = 0x4000,      // CreateFileMappingW, MapViewOfFile
  PLATFORM_FOP_CLOSE = 0x8000,    // CloseHandle of a file
};
// writeWholeFile (below) meets OPEN (making its temporary), WRITE (each
// transfer), FLUSH (the sync) and MOVE (taking the target's name), matched
// against the target's path.
// Makes the calls of `ops` whose POSIX path contains `pathPart` (UTF-16; null
// or empty: any path) fail with `error`, after `skip` such calls have passed,
// `count` times (negative: until cleared). ERROR_HANDLE_EOF on PLATFORM_FOP_READ
// makes that transfer find the end of the file instead of failing.
PLATFORM_API void Platform_FileFault(DWORD ops, DWORD error, LPCWSTR pathPart, int skip, int count);
PLATFORM_API void Platform_FileFaultClear(void);
// Caps every single read or write transfer at `bytes` (0: no cap), so that
// callers meet the short transfers a pipe or a network folder gives.
PLATFORM_API void Platform_FileShortTransfer(DWORD bytes);

#ifdef __cplusplus
}

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
// The same conversions for C++ callers of the platform layer: false with the
// last error set when the path has no form on the other side.
PLATFORM_API bool toPosixPath(const char16_t* path, std::string& out);
PLATFORM_API std::u16string fromPosixPath(const std::string& posix);
// A read handle (sharing read, write and delete) of the regular file that
// `path` leads to, opened once and without waiting: anything else standing
// under the name (a pipe, a device, a folder) gives INVALID_HANDLE_VALUE.
PLATFORM_API HANDLE openRegularFile(const char16_t* path);
// The find service's matcher over UTF-8 names: '*' any run, '?' one character,
// ASCII letters in either case, and a trailing ".*" also matches a name without
// a dot; at most pattern x name steps, no backtracking blow-up.
PLATFORM_API bool wildcardMatch(const char* pattern, size_t patternLength, const char* name,
                                size_t nameLength);

// ---- new files under names no one else holds ----------------------------------------
// How one try at a new file's name ended.
enum class TempTry { made, taken, failed };
// The names a maker of new files tries: numbers counting up from `first`
// (wrapping at 2^64; a maker with narrower numbers takes what it needs of
// them). Without `first`, the count starts at a number from the kernel's
// generator, so that no one can plant the names ahead of the maker.
struct UniqueNames {
  std::optional<uint64_t> first = std::nullopt;
  uint32_t tries = 64;
};
// The one retry rule of every maker of temporary files. `attempt` creates the
// file of the number it is given exclusively (O_EXCL, CREATE_NEW) and tells how
// that went. Only a taken name is worth another try: a full disk, a missing or
// forbidden folder or no descriptors left fail every name alike, so any other
// failure ends at once, with that try's last error. True once a file is made
// (`made`, when given, receives its number); false with the last error set,
// ERROR_FILE_EXISTS once `tries` names were taken.
PLATFORM_API bool createUnique(const UniqueNames& names, const std::function<TempTry(uint64_t)>& attempt,
                               uint64_t* made = nullptr);
// How a CreateFileW with CREATE_NEW ended, for an `attempt` built on it.
PLATFORM_API TempTry tempTryOf(HANDLE created);
// A new, empty file in the folder `folder` (a descriptor; AT_FDCWD for the
// current one) named `prefix` + 16 hexadecimal digits + `suffix`, opened with
// `access` (O_WRONLY or O_RDWR) and never through a link, with the permission
// bits `mode` (the umask applies). Returns its descriptor (close-on-exec) and
// its name in `name`; -1 with errno and the last error set.
PLATFORM_API int createTemporaryAt(int folder, std::string_view prefix, std::string_view suffix, int access,
                                   unsigned mode, std::string& name);

struct WholeFileOptions {
  // Permission bits of a file that does not exist yet (the umask applies); a
  // file that exists keeps its own.
  unsigned newMode = 0600;
  // False: the file must not exist yet, and a taken name fails with 80; the
  // new file still appears whole.
  bool replace = true;
};
// Writes the file at the POSIX path `path` whole: the data goes to a temporary
// file of a fresh random name in the same folder, all of it, is synced, takes
// the target's name in one rename, and the folder is synced. Readers and a
// crash see the earlier file or the new one, never a part; a temporary left
// behind by a crashed writer never blocks a later write. False with the last
// error set when a step fails: the earlier file is untouched and the
// temporary is gone. Locking, where callers share a file, is theirs.
PLATFORM_API bool writeWholeFile(const std::string& path, std::string_view data,
                                 const WholeFileOptions& options = {});
// The same write for a caller that fills the file through a path of its own
// (a writer that edits a file by name) rather than handing over the bytes.
// beginWholeFile makes an empty temporary of a fresh random name beside
// `path`, with the existing file's permissions (or options.newMode), and
// answers its POSIX path in `temporary`; it meets OPEN. The caller fills it
// and then either removes it or calls finishWholeFile, which syncs it, gives
// it the name `path` in one rename and syncs the folder, meeting FLUSH and
// MOVE (faults matched against `path`). A failed finish leaves the earlier
// file untouched and the temporary gone; a temporary of another folder than
// `path`'s is refused (87) and left alone.
PLATFORM_API bool beginWholeFile(const std::string& path, std::string& temporary,
                                 const WholeFileOptions& options = {});
PLATFORM_API bool finishWholeFile(const std::string& temporary, const std::string& path,
                                  const WholeFileOptions& options = {});
}  // namespace platform
#endif
