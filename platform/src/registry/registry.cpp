// Registry calls over the file-backed hives. A key handle remembers its hive
// and path, not the tree: another process may change or delete the key at any
// time, so every call finds it again in a fresh read of the hive.
#include "platform/registry.h"

#include "platform/utf.h"
#include "hive.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

using platform::textView;
using namespace platform::reg;

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

struct KeyHandle {
  HiveId hive;
  Path path;
  REGSAM access;
};

std::mutex g_handlesLock;
std::unordered_set<KeyHandle*> g_handles;

// The predefined roots and every handle we gave out and not yet closed.
bool lookup(HKEY key, KeyHandle& out) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    out.hive = key == HKEY_LOCAL_MACHINE ? HiveId::LocalMachine : HiveId::CurrentUser;
    out.path.clear();
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> g(g_handlesLock);
  auto it = g_handles.find(reinterpret_cast<KeyHandle*>(key));
  if (it == g_handles.end()) return false;
  out = **it;
  return true;
}

HKEY makeHandle(HiveId hive, Path path, REGSAM access) {
  auto* h = new KeyHandle{hive, std::move(path), access};
  std::lock_guard<std::mutex> g(g_handlesLock);
  g_handles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// Splits "A\B\C" into names. One trailing backslash is accepted; a leading or
// doubled one, or an over-long name, is not.
LONG splitSubkey(LPCWSTR subKey, Path& out) {
  std::u16string_view s = textView(subKey);
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  if (s.empty()) return ERROR_SUCCESS;
  size_t pos = 0;
  for (;;) {
    size_t cut = s.find(u'\\', pos);
    std::u16string_view part = s.substr(pos, cut == std::u16string_view::npos ? cut : cut - pos);
    if (part.empty()) return ERROR_BAD_PATHNAME;
    if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
    out.emplace_back(part);
    if (cut == std::u16string_view::npos) break;
    pos = cut + 1;
  }
  return ERROR_SUCCESS;
}

// Replaces the path's names by their stored spelling.
void storedNames(Key& root, Path& path) {
  Key* k = &root;
  for (auto& part : path) {
    k = k->findSubkey(part);
    if (!k) return;
    part = k->name;
  }
}

LONG keyError(const KeyHandle& h) { return h.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED; }

// Runs `fn` on the handle's key in a fresh read of its hive.
template <class Fn>
LONG withKey(HKEY key, REGSAM need, Fn fn) {
  KeyHandle h;
  if (!lookup(key, h)) return ERROR_INVALID_HANDLE;
  if ((h.access & need) != need) return ERROR_ACCESS_DENIED;
  Key root;
  if (DWORD err = readHive(h.hive, root)) return LONG(err);
  Key* k = findKey(root, h.path);
  if (!k) return keyError(h);
  return fn(*k);
}

// Runs `fn` on the handle's key inside a locked read-modify-write of its hive.
template <class Fn>
LONG changeKey(HKEY key, REGSAM need, Fn fn) {
  KeyHandle h;
  if (!lookup(key, h)) return ERROR_INVALID_HANDLE;
  if ((h.access & need) != need) return ERROR_ACCESS_DENIED;
  return LONG(modifyHive(h.hive, [&](Key& root, DWORD& result) {
    Key* k = findKey(root, h.path);
    if (!k) {
      result = DWORD(keyError(h));
      return false;
    }
    bool changed = false;
    result = DWORD(fn(*k, changed));
    return changed;
  }));
}

LONG copyName(const std::u16string& name, LPWSTR out, DWORD* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (!out || *size <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
  *size = DWORD(name.size());
  return ERROR_SUCCESS;
}

LONG copyData(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (type) *type = v.type;
  if (!size) return ERROR_SUCCESS;
  DWORD need = DWORD(v.data.size());
  if (data && *size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (data && need) std::memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyHandle h;
  if (!lookup(key, h)) return ERROR_INVALID_HANDLE;
  Path path = h.path;
  if (LONG err = splitSubkey(subKey, path)) return err;
  Key root;
  if (DWORD err = readHive(h.hive, root)) return LONG(err);
  if (!findKey(root, h.path)) return keyError(h);
  if (!findKey(root, path)) return ERROR_FILE_NOT_FOUND;
  storedNames(root, path);
  *result = makeHandle(h.hive, std::move(path), access);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, HKEY* result,
                     DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyHandle h;
  if (!lookup(key, h)) return ERROR_INVALID_HANDLE;
  Path path = h.path;
  if (LONG err = splitSubkey(subKey, path)) return err;
  bool created = false;
  DWORD err = modifyHive(h.hive, [&](Key& root, DWORD& res) {
    Key* k = findKey(root, h.path);
    if (!k) {
      res = DWORD(keyError(h));
      return false;
    }
    for (size_t i = h.path.size(); i < path.size(); ++i) {
      Key* sub = k->findSubkey(path[i]);
      if (!sub) {
        if (!(h.access & KEY_CREATE_SUB_KEY)) {
          res = ERROR_ACCESS_DENIED;
          return false;
        }
        sub = k->addSubkey(path[i]);
        created = true;
      }
      path[i] = sub->name;
      k = sub;
    }
    return created;
  });
  if (err) return LONG(err);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = makeHandle(h.hive, std::move(path), access);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(g_handlesLock);
  auto it = g_handles.find(reinterpret_cast<KeyHandle*>(key));
  if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
  delete *it;
  g_handles.erase(it);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  std::u16string_view name = textView(valueName);
  return withKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
    Value* v = k.findValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    return copyData(*v, type, data, dataSize);
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  std::u16string_view name = textView(valueName);
  if (name.size() > kMaxValueName || (!data && dataSize)) return ERROR_INVALID_PARAMETER;
  return changeKey(key, KEY_SET_VALUE, [&](Key& k, bool& changed) -> LONG {
    Value v;
    v.name.assign(name);
    v.type = type;
    if (dataSize) v.data.assign(data, data + dataSize);
    if (Value* old = k.findValue(name)) {
      v.name = old->name;  // the first spelling of a name stays
      *old = std::move(v);
    } else {
      k.values.push_back(std::move(v));
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  std::u16string_view name = textView(valueName);
  return changeKey(key, KEY_SET_VALUE, [&](Key& k, bool& changed) -> LONG {
    changed = k.removeValue(name);
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  KeyHandle h;
  if (!lookup(key, h)) return ERROR_INVALID_HANDLE;
  Path path = h.path;
  if (LONG err = splitSubkey(subKey, path)) return err;
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a hive's root stays
  return LONG(modifyHive(h.hive, [&](Key& root, DWORD& res) {
    if (!findKey(root, h.path)) {
      res = DWORD(keyError(h));
      return false;
    }
    Path parentPath(path.begin(), path.end() - 1);
    Key* parent = findKey(root, parentPath);
    Key* victim = parent ? parent->findSubkey(path.back()) : nullptr;
    if (!victim) {
      res = ERROR_FILE_NOT_FOUND;
      return false;
    }
    if (!victim->subkeys.empty()) {
      res = ERROR_ACCESS_DENIED;
      return false;
    }
    parent->removeSubkey(path.back());
    res = ERROR_SUCCESS;
    return true;
  }));
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD*, LPWSTR className,
                   DWORD* classSize, FILETIME* lastWriteTime) {
  return withKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> LONG {
    if (index >= k.subkeys.size()) return ERROR_NO_MORE_ITEMS;
    if (LONG err = copyName(k.subkeys[index]->name, name, nameSize)) return err;
    if (className && classSize && *classSize) className[0] = 0;
    if (classSize) *classSize = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};  // not kept by the hives
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  return withKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
    if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k.values[index];
    if (LONG err = copyName(v.name, name, nameSize)) return err;
    return copyData(v, type, data, dataSize);
  });
}

}  // extern "C"
