// IniFile and Registry: the program's small wrappers over the platform's
// profile and registry functions; and the installer's steps (install path,
// firewall entry) and bringing another instance's window to the front.
#include "Util.h"

#include "Common.h"
#include "platform/profile.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "vessa/MemBuf.h"

namespace stikora {

bool IniFile::WriteString(const char16_t* section, const char16_t* key, const char16_t* value) {
  return WritePrivateProfileStringW(section, key, value, path_.CStr()) != 0;
}

vessa::UniStr IniFile::ReadString(const char16_t* section, const char16_t* key, const char16_t* fallback) {
  char16_t buffer[2047];
  DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer, 2047, path_.CStr());
  return vessa::UniStr(buffer, n < 2047 ? static_cast<int32_t>(n) : 2046);
}

bool Registry::Open(HKEY root, const char16_t* subKey, REGSAM access) {
  Close();
  if (access == 0) access = KEY_READ;
  HKEY key = nullptr;
  LONG result = (access & KEY_SET_VALUE)
                    ? RegCreateKeyExW(root, subKey, 0, nullptr, 0, access, nullptr, &key, nullptr)
                    : RegOpenKeyExW(root, subKey, 0, access, &key);
  if (result != 0) return false;
  key_ = key;
  return true;
}

void Registry::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool Registry::ReadString(const char16_t* name, vessa::UniStr& out) {
  if (!key_) return false;
  vessa::MemBuf buffer;
  for (DWORD size = 256;; size *= 2) {
    buffer.SetLength(static_cast<int32_t>(size));
    if (buffer.Length() != static_cast<int32_t>(size)) break;
    uint8_t* bytes = buffer.GetBuffer();
    for (DWORD i = 0; i < size; ++i) bytes[i] = 0;
    // Two bytes stay zero, so the text always ends.
    DWORD type = 0, given = size - 2;
    LONG result = RegQueryValueExW(key_, name, nullptr, &type, bytes, &given);
    if (result == ERROR_MORE_DATA && size < 0x40000000u) continue;
    if (result != 0 || type != REG_SZ) break;
    out.Assign(reinterpret_cast<const char16_t*>(bytes));
    return true;
  }
  out.Clear();
  return false;
}

bool Registry::WriteString(const char16_t* name, const vessa::UniStr& text) {
  if (!key_) return false;
  DWORD bytes = static_cast<DWORD>(text.Length() + 1) * 2;
  return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.CStr()), bytes) == 0;
}

void StoreInstallPath() {
  Registry registry;
  if (!registry.OpenWrite(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora")) return;
  registry.WriteString(u"Path", GetProgramFolder());
  registry.Close();
}

bool AddFirewallException(const char16_t* name, const char16_t* programPath) {
  PLATFORM_FIREWALL_APP app{};
  app.name = name;
  app.ipVersion = NET_FW_IP_VERSION_ANY;
  app.processImageFileName = programPath;
  app.remoteAddresses = u"*";
  app.scope = NET_FW_SCOPE_ALL;
  app.enabled = TRUE;
  return Platform_FirewallAddApplication(&app) != 0;
}

bool RemoveFirewallException(const char16_t* programPath) {
  return Platform_FirewallRemoveApplication(programPath) != 0;
}

bool BringWindowToFront(HWND window) {
  DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  DWORD self = GetCurrentThreadId();
  AttachThreadInput(foreground, self, TRUE);
  bool result = SetForegroundWindow(window) != 0;
  AttachThreadInput(foreground, self, FALSE);
  return result;
}

}  // namespace stikora
