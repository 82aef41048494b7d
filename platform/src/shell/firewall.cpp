// The firewall's authorised applications as a list in the machine's registry
// hive: one key per application, named by its image path with '/' for '\'
// (key names cannot hold a backslash; Windows paths cannot hold a slash).
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/utf.h"

#include <cstring>

namespace {

const char16_t kListKey[] = u"Software\\Vessa\\Firewall\\AuthorizedApplications";

bool keyName(LPCWSTR image, std::u16string& out) {
  out = platform::textView(image);
  if (out.empty() || out.size() > 255) {
    SetLastError(out.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return true;
}

bool fail(LONG err) {
  SetLastError(DWORD(err));
  return false;
}

LONG setText(HKEY k, const char16_t* name, std::u16string_view text) {
  std::u16string t(text);
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                        DWORD((t.size() + 1) * sizeof(char16_t)));
}

LONG setNumber(HKEY k, const char16_t* name, DWORD v) {
  return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

}  // namespace

extern "C" {

BOOL Platform_FirewallAddApplication(const PLATFORM_FIREWALL_APP* app) {
  std::u16string key;
  if (!app || !app->name || !*app->name || app->ipVersion < 0 || app->ipVersion > 2 || app->scope < 0 ||
      app->scope > 2)
    return fail(ERROR_INVALID_PARAMETER);
  if (!keyName(app->processImageFileName, key)) return FALSE;
  HKEY list = nullptr, entry = nullptr;
  LONG err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list, nullptr);
  if (err) return fail(err);
  err = RegCreateKeyExW(list, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr);
  RegCloseKey(list);
  if (err) return fail(err);
  if (!err) err = setText(entry, u"Name", platform::textView(app->name));
  if (!err) err = setNumber(entry, u"IPVersion", DWORD(app->ipVersion));
  if (!err) err = setText(entry, u"ProcessImageFileName", platform::textView(app->processImageFileName));
  if (!err) err = setText(entry, u"RemoteAddresses", app->remoteAddresses ? platform::textView(app->remoteAddresses) : u"*");
  if (!err) err = setNumber(entry, u"Scope", DWORD(app->scope));
  if (!err) err = setNumber(entry, u"Enabled", app->enabled ? 1 : 0);
  RegCloseKey(entry);
  return err ? fail(err) : TRUE;
}

BOOL Platform_FirewallRemoveApplication(LPCWSTR processImageFileName) {
  std::u16string key;
  if (!keyName(processImageFileName, key)) return FALSE;
  HKEY list = nullptr;
  LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kListKey, 0, KEY_ALL_ACCESS, &list);
  if (err) return fail(err);
  err = RegDeleteKeyW(list, key.c_str());
  RegCloseKey(list);
  return err ? fail(err) : TRUE;
}

BOOL Platform_FirewallQueryApplication(LPCWSTR processImageFileName, LPWSTR name, DWORD nameSize, BOOL* enabled) {
  std::u16string key;
  if (!keyName(processImageFileName, key)) return FALSE;
  std::u16string path = std::u16string(kListKey) + u"\\" + key;
  HKEY entry = nullptr;
  LONG err = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &entry);
  if (err) return fail(err);
  if (name && nameSize) {
    DWORD bytes = nameSize * sizeof(char16_t), type = 0;
    std::memset(name, 0, bytes);
    err = RegQueryValueExW(entry, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
    if (!err && type != REG_SZ) err = ERROR_INVALID_DATA;
    name[nameSize - 1] = 0;
  }
  if (!err && enabled) {
    DWORD v = 0, bytes = sizeof v;
    err = RegQueryValueExW(entry, u"Enabled", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &bytes);
    *enabled = v != 0;
  }
  RegCloseKey(entry);
  return err ? fail(err) : TRUE;
}

}  // extern "C"
