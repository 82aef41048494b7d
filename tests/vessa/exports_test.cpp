// Every line of the export table resolves in the shipped library, and shared
// ordinals resolve to their body's address.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

struct Row {
  const char* name;
  int ordinal;
  const char* body;
};

const Row kRows[] = {
#define VESSA_EXPORT(name, ord, body) {#name, ord, #body},
#include "vessa_exports.inc"
#undef VESSA_EXPORT
};

TEST(Exports, EveryOrdinalResolvesAndAliasesShareTheirBody) {
  void* lib = dlopen(VESSA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  std::set<int> ordinals;
  // A body need not be exported under its own name: every name that shares
  // it must land on one address.
  std::map<std::string, std::pair<void*, std::string>> bodies;
  for (const Row& r : kRows) {
    EXPECT_TRUE(ordinals.insert(r.ordinal).second) << "ordinal " << r.ordinal << " twice";
    void* sym = dlsym(lib, r.name);
    EXPECT_NE(sym, nullptr) << r.name << " @" << r.ordinal << " does not resolve";
    auto [it, fresh] = bodies.emplace(r.body, std::make_pair(sym, std::string(r.name)));
    if (!fresh) {
      EXPECT_EQ(sym, it->second.first) << r.name << " and " << it->second.second << " share " << r.body;
    }
  }
  dlclose(lib);
}

TEST(Exports, InternalNamesStayHidden) {
  void* lib = dlopen(VESSA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "_Z11Prim_StrLenPKc"), nullptr);
  EXPECT_EQ(dlsym(lib, "DllMain"), nullptr);
  dlclose(lib);
}

}  // namespace
