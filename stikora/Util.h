// Small storage classes over the system's profile and registry functions, and
// the installer's system steps.
#pragma once
#include "platform/registry.h"
#include "platform/window.h"
#include "vessa/UniStr.h"

namespace stikora {

// One initialisation file, read and written key by key.
class IniFile {
 public:
  IniFile() = default;
  bool SetPath(const vessa::UniStr& path) {
    path_.Assign(path);
    return true;
  }
  bool WriteString(const char16_t* section, const char16_t* key, const char16_t* value);
  // Values longer than 2046 characters are cut.
  vessa::UniStr ReadString(const char16_t* section, const char16_t* key, const char16_t* fallback);

 private:
  vessa::UniStr path_;
};

// One open registry key, closed when the object goes.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() { Close(); }

  // Access 0 means KEY_READ; an access with KEY_SET_VALUE creates the key when missing.
  bool Open(HKEY root, const char16_t* subKey, REGSAM access);
  bool OpenRead(HKEY root, const char16_t* subKey) { return Open(root, subKey, KEY_READ); }
  bool OpenWrite(HKEY root, const char16_t* subKey) {
    return Open(root, subKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE);
  }
  void Close();
  // Only REG_SZ values succeed; otherwise `out` is emptied.
  bool ReadString(const char16_t* name, vessa::UniStr& out);
  bool WriteString(const char16_t* name, const vessa::UniStr& text);
  HKEY Key() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The installer's steps: the program folder under HKLM "Software\Kevrant\Stikora"
// ("Path"), and the program's entry in the firewall's authorised applications.
void StoreInstallPath();
bool AddFirewallException(const char16_t* name, const char16_t* programPath);
bool RemoveFirewallException(const char16_t* programPath);
// Brings another instance's window to the front (a hidden one stays hidden).
bool BringWindowToFront(HWND window);

}  // namespace stikora
