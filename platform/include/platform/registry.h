// The registry: two file-backed hives, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER,
// kept under VESSA_REGISTRY (default $XDG_DATA_HOME/vessa/registry). Several
// processes share them (the program and the virtual printer), so every call
// reads the hive afresh under a file lock and every change replaces the hive
// file atomically. The functions return their Windows error number (0 on
// success) and leave the thread's last error alone.
#pragma once
#include "platform/errors.h"
#include "platform/types.h"

typedef struct HKEY__* HKEY;
typedef DWORD REGSAM;

#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x0000
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Creates the key and every missing key on its way, or opens it when it exists.
// `disposition` (may be null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
PLATFORM_API LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className,
                                  DWORD options, REGSAM access, void* security, HKEY* result,
                                  DWORD* disposition);
PLATFORM_API LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
PLATFORM_API LONG RegCloseKey(HKEY key);

// A missing value gives ERROR_FILE_NOT_FOUND; a buffer too small for the data
// gives ERROR_MORE_DATA with the needed size in *dataSize (a REG_DWORD needs 4).
// Without a buffer, only the type and size are answered.
PLATFORM_API LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type,
                                   BYTE* data, DWORD* dataSize);
// Stores the bytes as given (a REG_SZ is expected to include its terminator).
PLATFORM_API LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD dataSize);
PLATFORM_API LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
PLATFORM_API LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// Subkeys in case-insensitive name order, values in the order they were first
// written. `nameSize` is in characters, in: the buffer with its terminator,
// out: the name without it. ERROR_NO_MORE_ITEMS past the end.
PLATFORM_API LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved,
                                LPWSTR className, DWORD* classSize, FILETIME* lastWriteTime);
PLATFORM_API LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved,
                                DWORD* type, BYTE* data, DWORD* dataSize);

#ifdef __cplusplus
}
#endif
