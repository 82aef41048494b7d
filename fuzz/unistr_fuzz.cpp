// Operation sequences over UniStr handles, checked step by step against a slow
// std::u16string model: inserts, deletes, substrings, splits and replacements
// with extreme indexes and with the handle's own text as the argument, sharing
// before each change. Then conversions of the raw input into UTF-16 handles.
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/strrec.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Model = std::optional<std::u16string>;

// No NUL (the raw searches stop at one), but the mark and both letter cases.
const char16_t kAlphabet[] = {u'a', u'b', u'A', u'B', u' ', 0xFEFF, 0xE9, u'c'};

struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  int32_t index() {
    static const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1000, INT32_MAX, INT32_MAX - 1, 1000};
    uint8_t b = byte();
    if (b >= 250) return extremes[b - 250];
    return (int32_t)(b % 48) - 16;
  }
  std::u16string text() {
    size_t len = byte() % 12;
    std::u16string s;
    for (size_t i = 0; i < len; ++i) s += kAlphabet[byte() % 8];
    return s;
  }
};

// The largest UTF-16 record the allocator's 32-bit sizes can describe.
constexpr int64_t kMaxCapacity = (UINT32_MAX - 16) / 2;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

std::u16string textOf(UNISTR_* h) { return std::u16string(UniStr_CStr(&h), (size_t)UniStr_Length(&h)); }

void check(UNISTR_* h, const Model& m, const char* what, bool alone = true) {
  if (!m) {
    if (h) fail(what);
    return;
  }
  if (!h) fail(what);
  const StrHeader* r = reinterpret_cast<const StrHeader*>(h);
  if (r->length < 0 || r->length >= r->capacity || (alone && r->refCount != 1)) fail(what);
  if (UniStr_CStr(&h)[r->length] != 0) fail(what);
  if (textOf(h) != *m) fail(what);
}

std::u16string dropMark(std::u16string s) {
  if (!s.empty() && s[0] == 0xFEFF) s.erase(0, 1);
  return s;
}

void modelInsert(Model& m, int64_t i, std::u16string t) {
  int64_t n = (int64_t)t.size();
  if (i < 0) {
    n += i;
    if (n < 1) return;
    t.erase(0, (size_t)-i);
    i = 0;
  }
  int64_t L = m ? (int64_t)m->size() : 0;
  int64_t N = (i > L ? i : L) + n;
  if (N + 1 > kMaxCapacity) {
    m.reset();
    return;
  }
  std::u16string s = m ? *m : std::u16string();
  if (i > L) s.append((size_t)(i - L), u' ');
  s.insert((size_t)i, t);
  m = s;
}

void modelDelete(Model& m, int64_t i, int64_t count) {
  if (!m) return;
  if (i < 0) {
    count += i;
    if (count < 1) return;
    i = 0;
  }
  int64_t L = (int64_t)m->size();
  if (count < 1 || i >= L) return;
  if (i + count < L) m->erase((size_t)i, (size_t)count);
  else m->resize((size_t)i);
}

Model modelSubstring(const Model& src, int64_t start, int64_t count) {
  if (!src) return std::u16string();
  if (start < 0) {
    count += start;
    if (count < 1) return std::u16string();
    start = 0;
  }
  int64_t L = (int64_t)src->size();
  if (start >= L) return std::u16string();
  int64_t n = count < 0 || start + count > L ? L - start : count;
  return dropMark(src->substr((size_t)start, (size_t)n));
}

bool sameUnit(char16_t a, char16_t b, bool noCase) {
  if (!noCase) return a == b;
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  return up(a) == up(b);
}
size_t modelFind(const std::u16string& s, size_t from, const std::u16string& pat, bool noCase) {
  for (size_t i = from; i + pat.size() <= s.size(); ++i) {
    size_t j = 0;
    while (j < pat.size() && sameUnit(s[i + j], pat[j], noCase)) ++j;
    if (j == pat.size()) return i;
  }
  return std::u16string::npos;
}

int32_t modelReplace(Model& m, const std::u16string& pat, const std::u16string& rep, uint32_t flags) {
  if (!m || pat.empty()) return 0;
  std::u16string out;
  size_t q = 0, f;
  int32_t count = 0;
  while ((f = modelFind(*m, q, pat, flags & 2)) != std::u16string::npos) {
    out.append(*m, q, f - q);
    out += rep;
    q = f + pat.size();
    ++count;
    if (!(flags & 1)) break;
  }
  out.append(*m, q, std::u16string::npos);
  m = out;
  return count;
}

std::vector<std::u16string> modelSplit(const std::u16string& s, const std::u16string& sep) {
  std::vector<std::u16string> parts;
  size_t q = 0, f;
  while ((f = s.find(sep, q)) != std::u16string::npos) {
    parts.push_back(dropMark(s.substr(q, f - q)));
    q = f + sep.size();
  }
  parts.push_back(dropMark(s.substr(q)));
  return parts;
}

void* newSlot() { return new UNISTR_*(nullptr); }
void freeSlot(void* e) {
  UniStr_Release(static_cast<UNISTR_**>(e));
  delete static_cast<UNISTR_**>(e);
}

void runSequence(Input& in) {
  UNISTR_* h = nullptr;
  Model m;
  for (int step = 0; step < 64 && in.n; ++step) {
    // Half the steps change a shared record: the other holder must not move.
    UNISTR_* other = nullptr;
    Model before = m;
    bool share = in.byte() & 1;
    if (share) UniStr_InitCopy(&other, &h);
    uint8_t op = in.byte() % 12;
    switch (op) {
      case 0: {
        std::u16string t = in.text();
        UniStr_AppendWide(&h, t.data(), (int32_t)t.size());
        modelInsert(m, m ? (int64_t)m->size() : 0, t);
        break;
      }
      case 1: {
        int32_t i = in.index();
        std::u16string t = in.text();
        UniStr_InsertWide(&h, i, t.data(), (int32_t)t.size());
        modelInsert(m, i, t);
        break;
      }
      case 2: {
        int32_t i = in.index(), c = in.index();
        UniStr_Delete(&h, i, c);
        modelDelete(m, i, c);
        break;
      }
      case 3: {
        int32_t s = in.index(), c = in.index();
        UniStr_Substring(&h, &h, s, c);
        m = modelSubstring(m, s, c);
        break;
      }
      case 4: {
        UniStr_AppendUniStr(&h, &h);
        if (m) modelInsert(m, (int64_t)m->size(), *m);
        break;
      }
      case 5: {
        int32_t i = in.index();
        UniStr_InsertUniStr(&h, i, &h);
        if (m) modelInsert(m, i, std::u16string(*m));
        break;
      }
      case 6: {
        std::u16string p = in.text(), r = in.text();
        uint32_t flags = in.byte() & 3;
        int32_t got = UniStr_ReplaceText(&h, p.c_str(), r.c_str(), flags);
        if (got != modelReplace(m, p, r, flags)) fail("replace count");
        break;
      }
      case 7: {
        int32_t n = in.byte() % 24;
        UniStr_SetLength(&h, n);
        std::u16string s = m ? *m : std::u16string();
        s.resize((size_t)n, u' ');
        m = s;
        break;
      }
      case 8: {
        UniStr_Trim(&h, nullptr);
        if (m) {
          size_t a = m->find_first_not_of(u' ');
          m = a == std::u16string::npos ? std::u16string() : m->substr(a, m->find_last_not_of(u' ') - a + 1);
        }
        break;
      }
      case 9: {
        // Text taken from the handle's own record, possibly across its growth.
        if (!m || m->empty()) break;
        int32_t off = in.byte() % (int32_t)m->size();
        int32_t n = in.byte() % ((int32_t)m->size() - off + 1);
        int32_t at = in.index();
        std::u16string t = m->substr((size_t)off, (size_t)n);
        UniStr_InsertWide(&h, at, UniStr_CStr(&h) + off, n);
        modelInsert(m, at, t);
        break;
      }
      case 10: {
        std::u16string sep = in.text();
        if (sep.empty()) break;
        ARRAY_ a;
        Array_Init(&a, newSlot, freeSlot);
        int32_t got = UniStr_Split(&h, sep.c_str(), nullptr, &a, 0);
        if (m) {
          std::vector<std::u16string> want = modelSplit(*m, sep);
          if (got != (int32_t)want.size() || a.count != got) fail("split count");
          for (int32_t i = 0; i < got; ++i)
            if (textOf(*static_cast<UNISTR_**>(a.items[i])) != want[(size_t)i]) fail("split part");
        } else if (got != 0) {
          fail("split of null");
        }
        Array_Destroy(&a);
        break;
      }
      case 11: {
        UniStr_ToUpper(&h);
        if (m)
          for (char16_t& c : *m)
            if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
        break;
      }
    }
    if (share) {
      check(other, before, "shared holder changed", false);
      UniStr_Release(&other);
    }
    check(h, m, "sequence");
    if (m && m->size() > 4096) {  // keep the doubling steps bounded
      UniStr_Clear(&h);
      m.reset();
    }
  }
  UniStr_Release(&h);
}

void checkRecord(const void* h, int32_t unit) {
  if (!h) return;
  const StrHeader* r = static_cast<const StrHeader*>(h);
  if (r->length < 0 || r->length >= r->capacity || r->refCount != 1 || r->charSize != unit) fail("record");
  const char* t = reinterpret_cast<const char*>(r + 1);
  for (int32_t i = 0; i < unit; ++i)
    if (t[(size_t)r->length * unit + i] != 0) fail("terminator");
}

void runConversions(const uint8_t* data, size_t size) {
  static const uint16_t pages[] = {0, 1252, 949, 932, 65001, 4711};
  const char* bytes = reinterpret_cast<const char*>(data);
  int32_t n = (int32_t)size;
  for (uint16_t cp : pages) {
    UNISTR_* u;
    UniStr_InitMb(&u, bytes, n, cp);
    checkRecord(u, 2);
    UNISTR_* app = nullptr;
    UniStr_AppendMb(&app, bytes, n, cp);
    if (UniStr_Length(&app) > 0 && textOf(app) != textOf(u)) fail("append and create differ");
    ANSISTR_* a;
    AnsiStr_InitWide(&a, UniStr_CStr(&u), UniStr_Length(&u), cp);
    checkRecord(a, 1);
    UTF8STR_* s;
    Utf8Str_InitMb(&s, bytes, n, cp);
    checkRecord(s, 1);
    UniStr_Release(&u);
    UniStr_Release(&app);
    AnsiStr_Release(&a);
    Utf8Str_Release(&s);
  }
  UNISTR_* u;
  UniStr_InitUtf8(&u, bytes, n);
  checkRecord(u, 2);
  UTF8STR_* back;
  Utf8Str_InitUniStr(&back, &u);
  checkRecord(back, 1);
  UNISTR_* again;
  UniStr_InitUtf8Str(&again, &back);
  if (textOf(again) != textOf(u) && UniStr_Length(&u) && UniStr_CStr(&u)[0] != 0xFEFF) {
    // UTF-16 made from UTF-8 survives the round trip unless it holds lone
    // surrogates, which the UTF-8 side cannot carry.
    bool lone = false;
    for (char16_t c : textOf(u)) lone |= c >= 0xD800 && c <= 0xDFFF;
    if (!lone) fail("round trip");
  }
  std::u16string wide(size / 2, u'\0');
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 2);
  UTF8STR_* w;
  Utf8Str_InitWide(&w, wide.data(), (int32_t)wide.size());
  checkRecord(w, 1);
  UniStr_Release(&u);
  UniStr_Release(&again);
  Utf8Str_Release(&back);
  Utf8Str_Release(&w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool env = [] {
    setenv("VESSA_ACP", "1252", 1);
    return true;
  }();
  (void)env;
  if (size > 1 && data[0] < 128) {
    Input in{data + 1, size - 1};
    runSequence(in);
  } else if (size > 0) {
    runConversions(data + 1, size - 1);
  }
  return 0;
}
