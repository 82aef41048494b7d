// One registry hive in memory, its text form on disk, and the locked
// read / read-modify-replace cycle every registry call goes through.
#pragma once
#include "platform/types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::reg {

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;
  std::vector<Value> values;                // in the order first written
  std::vector<std::unique_ptr<Key>> subkeys;  // in case-insensitive name order

  Key* findSubkey(std::u16string_view name) const;
  Key* addSubkey(std::u16string name);
  bool removeSubkey(std::u16string_view name);
  Value* findValue(std::u16string_view name);
  bool removeValue(std::u16string_view name);
};

using Path = std::vector<std::u16string>;

// Follows `path` from `root`; null when a key on the way is missing.
Key* findKey(Key& root, const Path& path);

// Text form: a header line, then "[path]" per key (depth first), each followed
// by its values as "\"name\"=" + "\"text\"", "dword:xxxxxxxx" or "hex(t):bb,bb...".
std::string serialize(const Key& root);
// Malformed lines are skipped, so one bad line never loses the rest of a hive.
void parse(std::string_view text, Key& root);

enum class HiveId { CurrentUser, LocalMachine };

// Reads the hive under a shared lock. Returns 0 or a Windows error number.
DWORD readHive(HiveId id, Key& root);
// Reads the hive under an exclusive lock, lets `change` modify it, and when
// `change` returns true (something changed) writes it back atomically.
// `change` returns its own error through `result`; the write's error wins when
// the write fails.
DWORD modifyHive(HiveId id, const std::function<bool(Key& root, DWORD& result)>& change);

}  // namespace platform::reg
