// The thread's last error in Windows numbering, kept apart from errno, and the
// English message texts the rest of the system shows for those numbers.
#pragma once
#include "platform/types.h"

#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_OUTOFMEMORY 14
#define ERROR_INVALID_DRIVE 15
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_READY 21
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_CANNOT_MAKE 82
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_DIRECTORY 267
#define ERROR_NOT_OWNER 288
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_TIMEOUT 1460
#define ERROR_INVALID_PRINTER_NAME 1801
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797
#define ERROR_INVALID_PRINTER_COMMAND 1803
#define ERROR_PRINTER_ALREADY_EXISTS 1802
#define ERROR_PRINTER_NOT_FOUND 3012
#define ERROR_OPEN_FAILED 110
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_CANCELLED 1223
#define ERROR_INVALID_DATA 13
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_SEEK 25
#define ERROR_BAD_PATHNAME 161
#define ERROR_DIRECTORY_NOT_SUPPORTED 336
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_CURRENT_DIRECTORY 16
#define ERROR_BAD_ARGUMENTS 160
#define ERROR_INVALID_ADDRESS 487

// Winsock numbering.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API DWORD GetLastError(void);
PLATFORM_API void SetLastError(DWORD code);

// How an EEXIST is reported: file creation says 80, folder creation and moves 183.
enum { PLATFORM_EEXIST_FILE = 80, PLATFORM_EEXIST_OTHER = 183 };

// Maps an errno value to the Windows number; `eexist` chooses 80 or 183.
PLATFORM_API DWORD Platform_ErrnoToWin32(int err, DWORD eexist);
// Sets the last error from errno. `path` (may be null) tells ENOENT apart:
// 3 when a folder on the way is missing, else 2.
PLATFORM_API void Platform_SetLastErrorFromErrno(int err, const char* path, DWORD eexist);
// Maps an errno value from a socket call to the Winsock number.
PLATFORM_API int Platform_ErrnoToWinsock(int err);

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

// The system's message text for a code, ending "\r\n". With ALLOCATE_BUFFER,
// `buffer` is really a WCHAR** receiving a LocalAlloc block. Returns the count
// of characters without the terminator, 0 when the code has no text.
PLATFORM_API DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language,
                                  LPWSTR buffer, DWORD size, void* arguments);
// The same text as UTF-8 (static storage), or null when the code has none.
PLATFORM_API const char* Platform_ErrorText(DWORD code);

#ifdef __cplusplus
}
#endif
