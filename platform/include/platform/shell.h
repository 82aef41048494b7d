// Shell services of the program: its module path, its command line, Unicode
// lower-casing, its file version and the firewall's list of authorised
// applications.
#pragma once
#include "platform/types.h"

#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#endif

// The fixed part of a file's version information (52 bytes).
typedef struct VS_FIXEDFILEINFO_ {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major << 16 | minor
  DWORD dwFileVersionLS;  // build << 16 | revision
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 0x00000001u

// An application on the firewall's authorised list.
#define NET_FW_IP_VERSION_V4 0
#define NET_FW_IP_VERSION_V6 1
#define NET_FW_IP_VERSION_ANY 2
#define NET_FW_SCOPE_ALL 0
#define NET_FW_SCOPE_LOCAL_SUBNET 1
#define NET_FW_SCOPE_CUSTOM 2

typedef struct PLATFORM_FIREWALL_APP_ {
  LPCWSTR name;
  LPCWSTR processImageFileName;  // the key of the entry, compared without case
  LONG ipVersion;                // NET_FW_IP_VERSION_*
  LPCWSTR remoteAddresses;       // "*" for any; null means "*"
  LONG scope;                    // NET_FW_SCOPE_*
  BOOL enabled;
} PLATFORM_FIREWALL_APP;

#ifdef __cplusplus
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "fixed file info is 52 bytes");
extern "C" {
#endif

// ---- module path -----------------------------------------------------------------
// The path of the program (module null) or of the shared object holding the
// address `module`, in drive form. VESSA_EXE_PATH, when set, stands in for the
// program's path (drive-shaped or POSIX). A buffer too small gets the path cut
// to size - 1 characters and the answer `size` with ERROR_INSUFFICIENT_BUFFER.
PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

// ---- command line ----------------------------------------------------------------
// The process's arguments as one command line, each quoted by the Windows
// rules so that CommandLineToArgvW gives them back exactly (the program name
// excepted when it holds a double quote, which those rules cannot carry).
PLATFORM_API LPCWSTR GetCommandLineW(void);
// Splits a command line by the Windows rules: the program name up to the
// first blank or inside its quotes; then blank-separated words where quotes
// group, 2n backslashes before a quote give n and the quote's effect, 2n + 1
// give n and a literal quote, and other backslashes stand for themselves. An
// empty line gives the program's path. One LocalAlloc block: free it with
// LocalFree. Null with the last error on failure.
PLATFORM_API LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, INT* count);

// ---- lower case ------------------------------------------------------------------
// Unicode lower-casing that does not depend on the locale. CharLowerW lowers
// the text in place, or one character when the pointer's high bits are zero
// (the character in its low word); both return their argument.
PLATFORM_API LPWSTR CharLowerW(LPWSTR text);
PLATFORM_API DWORD CharLowerBuffW(LPWSTR text, DWORD length);

// ---- file version ----------------------------------------------------------------
// The program's file version, compiled into the program, which hands it over
// at start as "major.minor.build.revision" (missing parts are 0). FALSE for a
// text that is not such a version.
PLATFORM_API BOOL Platform_SetProgramVersion(const char* version);
// Version information exists for the program file only (while a version was
// handed over); other files answer 0 with ERROR_RESOURCE_TYPE_NOT_FOUND.
PLATFORM_API DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
PLATFORM_API BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);
// Only the root block "\" (the VS_FIXEDFILEINFO) is kept.
PLATFORM_API BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);

// ---- firewall ----------------------------------------------------------------------
// The authorised applications, kept in the machine's registry hive. Adding an
// application already on the list replaces its entry. FALSE with the last
// error when a step fails (ERROR_FILE_NOT_FOUND: not on the list).
PLATFORM_API BOOL Platform_FirewallAddApplication(const PLATFORM_FIREWALL_APP* app);
PLATFORM_API BOOL Platform_FirewallRemoveApplication(LPCWSTR processImageFileName);
PLATFORM_API BOOL Platform_FirewallQueryApplication(LPCWSTR processImageFileName, LPWSTR name, DWORD nameSize,
                                                    BOOL* enabled);

#ifdef __cplusplus
}
#endif
