// Environment variables a test points elsewhere, given back their earlier
// values (or unset again) when the holder goes.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <stdlib.h>

namespace support {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() { restore(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets `name`; the value it had before the first change is kept for restore().
  void set(const std::string& name, const std::string& value) {
    keep(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    keep(name);
    ::unsetenv(name.c_str());
  }
  void restore() {
    for (auto& [name, old] : saved_) {
      if (old.second) ::setenv(name.c_str(), old.first.c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    saved_.clear();
  }

 private:
  void keep(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = {v ? v : "", v != nullptr};
  }
  std::map<std::string, std::pair<std::string, bool>> saved_;
};

}  // namespace support
