// Files below a root folder that a remote client names paths in. Every
// operation opens the root once and resolves the rest of the path relative to
// that descriptor without ever leaving it, then acts on the descriptor it
// opened (or on the folder descriptor and the last name), never on the name
// again: a client that renames folders or plants links at the same moment
// cannot steer an operation outside the root.
//
// Resolution: the kernel's confined lookup (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS) where it is available; where it is refused (an older
// kernel, a sandbox that filters it) or where it cannot decide (a link with an
// absolute target), a walk one name at a time from the root's descriptor with
// O_NOFOLLOW, following each link by hand: relative targets from the folder
// that holds the link, absolute ones only when they lie under the root's own
// final path, ".." never above the root. Links that stay inside keep working;
// anything that would leave the root fails with ERROR_ACCESS_DENIED.
//
// Paths below the root are UTF-8 with '/' between names; a leading '/' and
// empty names are skipped, "." and ".." as names are refused (123). The root
// is any path the file service accepts (drive-shaped or POSIX). Failures set
// the last error (2 or 3 for a missing name, 5 for a way out of the root, the
// mapped errno otherwise).
#pragma once
#include "platform/file.h"

#ifdef __cplusplus
extern "C" {
#endif

// A folder held open below the root and one name in it: the target of the
// operations that create, remove or rename a name. `folder` is -1 when
// nothing is held.
typedef struct BENEATH_NAME_ {
  int32_t folder;
  char name[256];
} BENEATH_NAME;

// The attributes of what the path names, links followed (inside the root).
// The root itself is "" or "/".
PLATFORM_API BOOL Beneath_GetAttributes(LPCWSTR root, const char* path, WIN32_FILE_ATTRIBUTE_DATA* data);
// A read handle of the regular file the path names (a folder or anything else
// that is not a regular file fails with 2, as a missing one does), as
// CreateFileW gives one with read access.
PLATFORM_API HANDLE Beneath_OpenRead(LPCWSTR root, const char* path);

// The folder that holds the path's last name, and that name. With `followLast`
// a last name that is a link is followed (inside the root) to the folder and
// name it stands for, so that a write goes where the link leads; without it
// the name itself is given. The root has no such pair (5). Release with
// Beneath_Release.
PLATFORM_API BOOL Beneath_OpenName(LPCWSTR root, const char* path, BOOL followLast, BENEATH_NAME* out);
PLATFORM_API void Beneath_Release(BENEATH_NAME* name);

// The attributes of the name itself (a link is reported as a link: 0x400).
PLATFORM_API BOOL Beneath_NameAttributes(const BENEATH_NAME* name, WIN32_FILE_ATTRIBUTE_DATA* data);
// Creates the folder (183 when the name exists).
PLATFORM_API BOOL Beneath_MakeFolder(const BENEATH_NAME* name);
// Removes the folder (a link or a file fails with 267).
PLATFORM_API BOOL Beneath_RemoveFolder(const BENEATH_NAME* name);
// Removes a name that is not a folder (a folder fails with 5).
PLATFORM_API BOOL Beneath_RemoveFile(const BENEATH_NAME* name);
// Moves `from` to `to`; an existing target is never replaced (183).
PLATFORM_API BOOL Beneath_Move(const BENEATH_NAME* from, const BENEATH_NAME* to);

// A new, empty file with a unique name beside `target` (in its folder), open
// for writing, with the permissions of a file of the target's name when there
// is one; its name goes to `temporary` (same folder).
PLATFORM_API HANDLE Beneath_CreateTemporary(const BENEATH_NAME* target, BENEATH_NAME* temporary);
// Puts the temporary file in the target's place in one step, replacing a file
// that is there (a folder there fails with 5).
PLATFORM_API BOOL Beneath_Replace(const BENEATH_NAME* temporary, const BENEATH_NAME* target);
// Writes the folder that holds the name to the disk, so that a name made,
// moved or replaced in it survives a crash (the file's own data is synced
// through its handle). A flush fault (PLATFORM_FOP_FLUSH) hits it as it hits
// FlushFileBuffers.
PLATFORM_API BOOL Beneath_SyncFolder(const BENEATH_NAME* name);

// Each entry of the folder the path names (links followed on the way), "."
// and ".." left out, in the system's order. The entry's own attributes, a link
// not followed: a listing never looks outside the root. `proc` returns false
// to stop. The name is UTF-8 (as on disk) with its length.
typedef BOOL (*BeneathEntryProc)(const char* name, size_t length, const WIN32_FILE_ATTRIBUTE_DATA* data,
                                 void* user);
PLATFORM_API BOOL Beneath_ListFolder(LPCWSTR root, const char* path, BeneathEntryProc proc, void* user);

// Tests: makes every resolution take the walk one name at a time (true), or
// the kernel's confined lookup where the system has it (false, the default).
PLATFORM_API void Beneath_ForceWalk(BOOL walk);

#ifdef __cplusplus
}
#endif
