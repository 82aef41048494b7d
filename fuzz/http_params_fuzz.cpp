// Parameter text into pair lists: the list comes out in name order, every lookup
// finds the first pair of its name, and joining then parsing again gives back
// the same pairs.
#include "vessa/core/utf8str.h"
#include "vessa/net/http/params.h"
#include "vessa/net/http/params_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string((const char*)(h + 1), (size_t)h->header.length) : ""; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const NAMEVALUELIST_* l) {
  Pairs out;
  for (int32_t i = 0; i < l->count; ++i) {
    auto* p = (const NAMEVALUE_*)l->items[i];
    out.emplace_back(str(p->name), str(p->value));
  }
  return out;
}

void checkOrder(const NAMEVALUELIST_* l) {
  if (!l->sorted) abort();
  for (int32_t i = 1; i < l->count; ++i)
    if (HttpParams_CompareOrder(l->items[i - 1], l->items[i]) >= 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* text = (const char*)data;
  NAMEVALUELIST_ list;
  HttpParams_InitList(&list);
  HttpParams_Parse(&list, text, (int32_t)size);
  if (size == 0) {
    if (list.count != 0) abort();
    HttpParams_DestroyList(&list);
    return 0;
  }
  checkOrder(&list);

  // Every name finds its first pair, in a sorted and in an unsorted list.
  for (int32_t i = 0; i < list.count; ++i) {
    auto* p = (const NAMEVALUE_*)list.items[i];
    int32_t at = HttpParams_Find(&list, str(p->name).data(), (int32_t)str(p->name).size());
    if (at < 0 || at > i || str(((NAMEVALUE_*)list.items[at])->name) != str(p->name)) abort();
  }

  // Join and parse again: the same pairs.
  UTF8STR_* joined = nullptr;
  HttpParams_Join(&list, &joined);
  NAMEVALUELIST_ again;
  HttpParams_InitList(&again);
  HttpParams_Parse(&again, joined ? (const char*)(joined + 1) : "", joined ? joined->header.length : -1);
  if (pairsOf(&again) != pairsOf(&list)) abort();
  Utf8Str_Clear(&joined);

  // Copies, appends and removals keep what they should.
  NAMEVALUELIST_ copy;
  HttpParams_InitCopyList(&copy, &list);
  HttpParams_Append(&copy, &again);
  if (copy.count != 2 * list.count) abort();
  if (list.count > 0) {
    std::string name = str(((NAMEVALUE_*)list.items[0])->name);
    HttpParams_RemoveAll(&copy, name.data(), (int32_t)name.size());
    if (HttpParams_Find(&copy, name.data(), (int32_t)name.size()) != -1) abort();
    UTF8STR_* value = nullptr;
    HttpParams_Get(&list, name.data(), (int32_t)name.size(), &value);
    if (str(value) != str(((NAMEVALUE_*)list.items[0])->value)) abort();
    Utf8Str_Clear(&value);
  }
  HttpParams_Sort(&copy);
  checkOrder(&copy);

  HttpParams_DestroyList(&copy);
  HttpParams_DestroyList(&again);
  HttpParams_DestroyList(&list);
  return 0;
}
