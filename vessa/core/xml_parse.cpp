// XML parser: recursive descent over UTF-8 bytes, and the document parse that
// finds the encoding, converts to UTF-8 and checks the document's shape.
//
// Every parser returns the bytes it consumed (positive) or the negated offset
// where it stopped; 0 fails at the parser's own start. Callers add their own
// offset, so the document parse learns where in the whole text a failure lies.
#include "vessa/core/xml.h"

#include "vessa/core/ansistr.h"
#include "vessa/core/ansistr_internal.h"
#include "vessa/core/charset.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/name_cache_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/core/unistr_internal.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml_internal.h"
#include "vessa/core/xml_nodes_internal.h"

#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using namespace vessa::xml;

namespace {

// A name runs up to a blank, '=', '/', '>', '<' or the end.
struct NameTable {
  uint8_t stop[256] = {};
  constexpr NameTable() {
    const char stops[] = " \r\n\t=/><";
    for (int i = 0; stops[i]; ++i) stop[(uint8_t)stops[i]] = 1;
  }
};
constexpr NameTable kName;

inline int32_t skipBlanks(const char* t, int32_t n, int32_t i) {
  while (i < n && isBlank((uint8_t)t[i])) ++i;
  return i;
}
inline int32_t nameEnd(const char* t, int32_t n, int32_t i) {
  while (i < n && !kName.stop[(uint8_t)t[i]]) ++i;
  return i;
}
inline bool startsWith(const char* t, int32_t n, int32_t i, const char* s, int32_t len) {
  return n - i >= len && std::memcmp(t + i, s, (size_t)len) == 0;
}
// The first c in [p, end), or null. Values and names are short next to a
// call, and next to a byte loop: sixteen bytes are looked at at a time, the
// last load reaching past `end` as far as `limit` (the end of the text) lets.
inline const char* findByte(const char* p, const char* end, const char* limit, char c) {
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(c);
  while (limit - p >= 16) {
    unsigned mask = (unsigned)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted));
    if (end - p < 16) mask &= (1u << (end - p)) - 1;
    if (mask) return p + __builtin_ctz(mask);
    if (end - p <= 16) return nullptr;
    p += 16;
  }
#endif
  for (; p < end; ++p)
    if (*p == c) return p;
  return nullptr;
}

// The failure of a sub-parse that started at `at`, as its caller's result.
inline int32_t failedAt(int32_t at, int32_t result) { return -(at - result); }

inline int32_t textLength(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? (int32_t)std::strlen(text) : length;
}

// Names and short values repeat from element to element: one parse shares
// their records.
using Names = vessa::str::NameCache<24, 1024>;

// A name met again where it was met last (the next element's, an element's
// first attribute's): compared in place before the cache is hashed into. It
// holds a reference of its own, so that a record the tree gave up stays
// valid here.
class Recent {
 public:
  Recent() = default;
  Recent(const Recent&) = delete;
  Recent& operator=(const Recent&) = delete;
  ~Recent() { setText(name_, nullptr); }

  UTF8STR_* get(Names& names, const char* p, int32_t n) {
    if (Rec* r = rec(name_); r && r->length == n && vessa::str::sameBytes(vessa::str::text<char>(r), p, n)) {
      ++r->refCount;
      return name_;
    }
    UTF8STR_* made = names.get(p, n);
    if (made) share(name_, made);
    return made;
  }

 private:
  UTF8STR_* name_ = nullptr;
};

// Elements made for lists still being parsed, in document order. Each list
// takes its run in one piece when its parse ends, so its block is made once
// and exactly as large as it needs to be.
class Pending {
 public:
  int32_t size() const { return (int32_t)run_.size(); }
  bool push(void* element) { return run_.size() < kMost && run_.push(element); }
  // Appends the elements from `base` on to the list and drops them from the
  // run; false when the list's block cannot grow, the elements then given to
  // the list's destroy callback. A list being parsed is nearly always empty
  // and takes a node or two: its block is made, not grown, and filled in
  // place, all without a call of its own.
  [[gnu::always_inline]] bool moveTo(ARRAY_* list, int32_t base, Blocks& blocks) {
    const int32_t k = size() - base;
    if (k == 0) return true;
    if (k > 4 || list->items) return moveSlow(list, base);
    void** block = static_cast<void**>(blocks.take((uint32_t)k * (uint32_t)sizeof(void*)));
    if (!block) return fail(list, base);
    void* const* items = run_.data() + base;
    // One by one: a copy of a varying count of a word or two is a string move, slow to start.
    block[0] = items[0];
    if (k > 1) block[1] = items[1];
    if (k > 2) block[2] = items[2];
    if (k > 3) block[3] = items[3];
    list->items = block;
    list->capacity = k;
    list->count = k;
    list->sorted = 0;
    run_.truncate((size_t)base);
    return true;
  }

 private:
  [[gnu::noinline]] bool moveSlow(ARRAY_* list, int32_t base) {
    const int32_t k = size() - base;
    void** items = run_.data() + base;
    if ((int64_t)list->count + k > list->capacity) {
      const int64_t capacity = (int64_t)list->count + k;
      const uint32_t bytes = (uint32_t)capacity * (uint32_t)sizeof(void*);
      void* block = capacity > (1 << 28) ? nullptr
                    : list->items            ? Mem_Realloc(list->items, bytes)
                                             : vessa::mem::allocate(bytes);
      if (!block) return fail(list, base);
      list->items = static_cast<void**>(block);
      list->capacity = (int32_t)capacity;
    }
    std::memcpy(list->items + list->count, items, (size_t)k * sizeof(void*));
    list->count += k;
    list->sorted = 0;
    run_.truncate((size_t)base);
    return true;
  }

  // No block for the list: the run's elements from `base` go to its destroy callback.
  [[gnu::noinline]] bool fail(ARRAY_* list, int32_t base) {
    if (list->destroy)
      for (int32_t i = base; i < size(); ++i) list->destroy(run_.data()[i]);
    run_.truncate((size_t)base);
    return false;
  }

  static constexpr size_t kMost = 1 << 28;
  // Most documents nest and list few enough nodes that the run never
  // leaves the stack.
  Levels<void*, 256> run_;
};

// Attribute values repeat from element to element for some attributes (a
// size, a count) and never for others (an id, a time). Sharing pays for the
// first kind only: for the second every lookup misses, and touches and
// replaces a record made long before, out of the cache by now. Each attribute
// name (its shared record) keeps its own tally, and once its first values
// have almost all been new, later ones are made afresh without a lookup.
class ValueSharing {
 public:
  struct Entry {
    UTF8STR_* name;
    uint32_t looks, misses;
  };
  // The tally of the attribute with this name while its values are looked
  // up; null once they are made afresh.
  Entry* lookups(UTF8STR_* name) {
    Entry& e = entryOf(name);
    if (e.name != name) e = Entry{name, 0, 0};
    return e.looks < kTrial || e.misses < e.looks - e.looks / 8 ? &e : nullptr;
  }
  // Tallies a looked-up value: a record the name cache just made (the
  // cache's reference and the caller's only) counts as new.
  static void tally(Entry& e, UTF8STR_* value) {
    if (e.looks == UINT32_MAX) return;
    ++e.looks;
    const Rec* r = rec(value);
    if (r && r->refCount <= 2) ++e.misses;
  }

 private:
  static constexpr uint32_t kTrial = 256;
  Entry& entryOf(UTF8STR_* name) {
    const auto key = reinterpret_cast<uintptr_t>(name);
    return entries_[(key >> 4 ^ key >> 10) & (kEntries - 1)];
  }
  static constexpr uint32_t kEntries = 64;
  Entry entries_[kEntries] = {};
};

// Values of up to seven bytes (a count, a size, a flag), each packed with its
// length into one word: found by that word alone, with no hashing of bytes and
// no look at a record, and with a slot for every few such values of a
// document, where the name cache's slots are shared with every name and
// longer value. A value not found here is looked up there and remembered.
class ShortValues {
 public:
  // The slots' references go with the parse; a copy would give them twice.
  ShortValues() = default;
  ~ShortValues() {
    if (used_)
      for (Slot& s : slots_) setText(s.value, nullptr);
  }
  ShortValues(const ShortValues&) = delete;
  ShortValues& operator=(const ShortValues&) = delete;

  // The value's word: its bytes (which lie before `limit`) and its length in
  // the top byte; 0 for a value of more than seven bytes.
  static uint64_t keyOf(const char* p, int32_t n, const char* limit) {
    if (n > 7) return 0;
    uint64_t key = 0;
    if (limit - p >= 8) {
      std::memcpy(&key, p, 8);
      key &= (uint64_t{1} << (8 * n)) - 1;
    } else {
      for (int32_t k = 0; k < n; ++k) key |= (uint64_t)(uint8_t)p[k] << (8 * k);
    }
    return key | (uint64_t)(n + 1) << 56;
  }

  // Whether the value of the word holds the byte (never its length's).
  static bool holds(uint64_t key, char c) {
    const uint64_t v = key ^ (0x0101010101010101ull * (uint8_t)c);
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
  }

  // The record remembered for the word, with a reference for the caller; null
  // when none is.
  UTF8STR_* find(uint64_t key) {
    if (!used_) return nullptr;
    Slot& s = slots_[slotOf(key)];
    if (s.key != key) return nullptr;
    ++rec(s.value)->refCount;
    return s.value;
  }
  void remember(uint64_t key, UTF8STR_* value) {
    if (!used_) {
      std::memset(static_cast<void*>(slots_), 0, sizeof slots_);
      used_ = true;
    }
    Slot& s = slots_[slotOf(key)];
    share(s.value, value);
    s.key = key;
  }

 private:
  static constexpr int kBits = 10;
  static size_t slotOf(uint64_t key) { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }
  struct Slot {
    uint64_t key;
    UTF8STR_* value;
  };
  // Cleared on first use: most parses of a lone attribute or element never
  // come here.
  Slot slots_[1 << kBits];
  bool used_ = false;
};

struct Context {
  Blocks blocks;
  ShortValues shortValues;
  Names names;
  Pending pending;
  ValueSharing values;
  // Element names, and the names of the first attributes by their place.
  Recent elementName;
  static constexpr int32_t kRecentAttrs = 4;
  Recent attrNames[kRecentAttrs];
};

// A new element of the list, made by its create callback (in place when that
// is the model's own `own`), on the pending run; null, nothing left made,
// when memory is short. A node slot is emptied before its destroy callback
// sees it: whatever a caller's callback put there is not the slot's to free.
template <class MakeOwn>
[[gnu::always_inline]] inline void* newPending(ARRAY_* list, ArrayElemCtorProc own, MakeOwn makeOwn, bool slot,
                                              Context& cx) {
  void* made = list->create == own ? static_cast<void*>(makeOwn()) : list->create ? list->create() : nullptr;
  if (made && !cx.pending.push(made)) {
    if (slot) *static_cast<void**>(made) = nullptr;
    if (list->destroy) list->destroy(made);
    made = nullptr;
  }
  return made;
}

// One attribute into the two handles, which come in null and hold what was
// read (a name before a failure too) for the caller to keep or release. The
// name is looked for first where `recent` remembers, when given.
// `atName` tells that the text starts past the blanks before the name. Blanks
// around the '=' are rare: the byte after the name, and after the '=', is
// looked at before any are skipped.
[[gnu::always_inline]] inline int32_t readAttr(UTF8STR_*& name, UTF8STR_*& value, const char* t, int32_t n,
                                              Context& cx, Recent* recent, bool atName) {
  int32_t i = atName ? 0 : skipBlanks(t, n, 0);
  int32_t start = i;
  i = nameEnd(t, n, i);
  if (i == start) return -i;
  name = recent ? recent->get(cx.names, t + start, i - start) : cx.names.get(t + start, i - start);
  if (i >= n || t[i] != '=') i = skipBlanks(t, n, i);
  if (i >= n || t[i] != '=') return -i;
  ++i;
  if (i >= n || (t[i] != '"' && t[i] != '\'')) i = skipBlanks(t, n, i);
  if (i >= n || (t[i] != '"' && t[i] != '\'')) return -i;
  const char* close = findByte(t + i + 1, t + n, t + n, t[i]);
  if (!close) return -i;
  int32_t end = (int32_t)(close - t);
  const char* text = t + i + 1;
  const int32_t length = end - i - 1;
  // A short value's word tells whether it holds a reference, and finds it
  // among the values met before whatever its name's tally says.
  const uint64_t key = ShortValues::keyOf(text, length, t + n);
  const bool references = key ? ShortValues::holds(key, '&') : findByte(text, close, t + n, '&') != nullptr;
  ValueSharing::Entry* tally = nullptr;
  if (references) {
    value = newDecoded(text, length, &cx.blocks);
  } else if (key && name && (value = cx.shortValues.find(key))) {
    // met before
  } else if (name && (tally = cx.values.lookups(name))) {
    value = cx.names.get(text, length);
    ValueSharing::tally(*tally, value);
    if (key && value) cx.shortValues.remember(key, value);
  } else {
    value = cx.blocks.text(text, length);
  }
  return end + 1;
}

int32_t parseAttr(XMLATTR_* attr, const char* t, int32_t n, Context& cx) {
  UTF8STR_ *name = nullptr, *value = nullptr;
  const int32_t r = readAttr(name, value, t, n, cx, nullptr, false);
  // A name read before a failure still replaces the node's.
  if (name || r > 0) setText(attr->name, name);
  if (r > 0) setText(attr->value, value);
  return r;
}

int32_t parseAttrs(ARRAY_* attrs, const char* t, int32_t n, Context& cx) {
  const int32_t base = cx.pending.size();
  int32_t i = 0;
  for (;;) {
    i = skipBlanks(t, n, i);
    if (i >= n || t[i] == '>' || t[i] == '/' || t[i] == '?') return cx.pending.moveTo(attrs, base, cx.blocks) ? i : -i;
    // The list makes its element only for an attribute that was read whole.
    UTF8STR_ *name = nullptr, *value = nullptr;
    const int32_t place = cx.pending.size() - base;
    Recent* recent = place < Context::kRecentAttrs ? &cx.attrNames[place] : nullptr;
    int32_t r = readAttr(name, value, t + i, n - i, cx, recent, true);
    auto* kept = r > 0 ? static_cast<XMLATTR_*>(newPending(attrs, newAttrElement, [&cx] { return makeAttr(&cx.blocks); }, false, cx))
                       : nullptr;
    if (!kept) {
      // A failed attribute, or out of memory: the parse stops here.
      setText(name, nullptr);
      setText(value, nullptr);
      cx.pending.moveTo(attrs, base, cx.blocks);
      return r <= 0 ? failedAt(i, r) : -i;
    }
    setText(kept->name, name);
    setText(kept->value, value);
    i += r;
  }
}

int32_t parseText(XMLTEXT_* node, const char* t, int32_t n, Blocks* blocks = nullptr) {
  int32_t i = skipBlanks(t, n, 0);
  if (i >= n) return 0;
  const char* lt = static_cast<const char*>(std::memchr(t + i, '<', (size_t)(n - i)));
  if (!lt) return 0;
  int32_t end = (int32_t)(lt - t);
  int32_t last = end;
  while (last > i && isBlank((uint8_t)t[last - 1])) --last;
  setText(node->text, newDecoded(t + i, last - i, blocks));
  return end;
}

// A CDATA section or a comment: the opening, at least one byte, the content
// kept raw up to the first terminator.
int32_t parseRaw(XMLTEXT_* node, const char* t, int32_t n, const char* open, int32_t openLength,
                 const char* close, Blocks* blocks = nullptr) {
  int32_t i = skipBlanks(t, n, 0);
  if (!startsWith(t, n, i, open, openLength) || n - i <= openLength) return 0;
  int32_t from = i + openLength;
  const char* p = t + from;
  const char* end = t + n;
  for (;;) {
    p = static_cast<const char*>(std::memchr(p, close[0], (size_t)(end - p)));
    if (!p || end - p < 3) return 0;
    if (p[1] == close[1] && p[2] == close[2]) break;
    ++p;
  }
  int32_t at = (int32_t)(p - t);
  setText(node->text, blocks ? blocks->text(t + from, at - from) : newUtf8(t + from, at - from));
  return at + 3;
}

// The declaration's fields from its attributes; `encoding` and its length,
// when given, receive the encoding this declaration names (null when it
// names none), valid while the record holds it.
int32_t parseDecl(XMLDECL_* decl, const char* t, int32_t n, const char** encoding = nullptr,
                  int32_t* encodingLength = nullptr) {
  Context cx;
  int32_t i = skipBlanks(t, n, 0);
  if (!startsWith(t, n, i, "<?", 2)) return -i;
  int32_t name = i + 2;
  i = nameEnd(t, n, name);
  if (i - name != 3 || std::memcmp(t + name, "xml", 3) != 0) return -name;
  ARRAY_ attrs;
  Array_Init(&attrs, newAttrElement, freeAttrElement);
  int32_t r = parseAttrs(&attrs, t + i, n - i, cx);
  if (r <= 0) {
    Array_Destroy(&attrs);
    return failedAt(i, r);
  }
  i = skipBlanks(t, n, i + r);
  if (!startsWith(t, n, i, "?>", 2)) {
    Array_Destroy(&attrs);
    return -i;
  }
  // The named fields take their attribute's value; a missing one keeps what it held.
  struct Field {
    const char* name;
    int32_t length;
    UTF8STR_** value;
  } fields[] = {{"version", 7, &decl->version}, {"encoding", 8, &decl->encoding}, {"standalone", 10, &decl->standalone}};
  for (const Field& f : fields) {
    for (int32_t k = 0; k < attrs.count; ++k) {
      auto* a = static_cast<XMLATTR_*>(attrs.items[k]);
      if (lengthOf(a->name) == f.length && std::memcmp(textOf(a->name), f.name, (size_t)f.length) == 0) {
        share(*f.value, a->value);
        if (f.value == &decl->encoding && encoding) {
          *encoding = textOf(decl->encoding);
          *encodingLength = lengthOf(decl->encoding);
        }
        break;
      }
    }
  }
  Array_Destroy(&attrs);
  return i + 2;
}

// Whether the text (past leading blanks) begins with the XML declaration:
// "<?xml" and the end of that name.
bool startsDecl(const char* t, int32_t n) {
  const int32_t i = skipBlanks(t, n, 0);
  return startsWith(t, n, i, "<?xml", 5) && (n - i == 5 || kName.stop[(uint8_t)t[i + 5]]);
}

// The offset of the first byte that does not belong to a well-formed UTF-8
// sequence (no overlong forms, no surrogates, nothing past U+10FFFF), or n.
int32_t firstMalformedUtf8(const char* t, int32_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(t);
  int32_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    // Markup and most text are ASCII: sixteen bytes at a time while they are.
    while (n - i >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))) == 0)
      i += 16;
    if (i >= n) break;
#endif
    const uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int32_t more;
    uint8_t low = 0x80, high = 0xBF;  // the bounds of the byte after the first
    if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      else if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      else if (c == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (n - i <= more) return i;
    if (b[i + 1] < low || b[i + 1] > high) return i;
    for (int32_t k = 2; k <= more; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return i;
    i += more + 1;
  }
  return n;
}

// Line of an offset: 1 plus the line ends before it, CR LF counting once.
int32_t lineAt(const char* t, int32_t offset) {
  int32_t line = 1;
  for (int32_t i = 0; i < offset; ++i) {
    if (t[i] == '\n') ++line;
    else if (t[i] == '\r' && !(i + 1 < offset && t[i + 1] == '\n')) ++line;
  }
  return line;
}

int32_t syntaxError(const char* t, int32_t offset) {
  UNISTR_* message = nullptr;
  UniStr_FormatVarArgs(&message, u"Syntax error.(line:%d)", lineAt(t, offset));
  Err_Set(vessa::err::kLibrary, UniStr_CStr(&message), UniStr_Length(&message));
  UniStr_Release(&message);
  return -1;
}

// An element's start tag from its '<' at t[i]: the name and the attributes,
// to the end of the tag. The index after the tag, or the negated offset of
// the failure; `*empty` tells a tag that closes itself.
[[gnu::always_inline]] inline int32_t openTag(XMLELEMENT_* element, const char* t, int32_t n, int32_t i,
                                             bool* empty, Context& cx) {
  const int32_t name = ++i;
  i = nameEnd(t, n, i);
  if (i == name) return -i;
  setText(element->name, cx.elementName.get(cx.names, t + name, i - name));
  const int32_t r = parseAttrs(&element->attributes, t + i, n - i, cx);
  if (r < 0) return failedAt(i, r);
  i += r;  // past the blanks after the attributes
  if (i >= n) return -i;
  *empty = t[i] == '/';
  if (*empty) return i + 1 < n && t[i + 1] == '>' ? i + 2 : -i;
  return t[i] == '>' ? i + 1 : -i;
}

// The element's end tag from the "</" at t[i]: its name is the start tag's,
// its bytes and a name's end after them. The index after it, or the negated
// offset of the failure.
[[gnu::always_inline]] inline int32_t closeTag(const XMLELEMENT_* element, const char* t, int32_t n, int32_t i) {
  const int32_t closing = i + 2;
  const int32_t length = lengthOf(element->name);
  if (n - closing < length || !vessa::str::sameBytes(t + closing, textOf(element->name), length) ||
      (n - closing > length && !kName.stop[(uint8_t)t[closing + length]]))
    return -closing;
  i = closing + length;
  if (i < n && t[i] == '>') return i + 1;
  i = skipBlanks(t, n, i);
  if (i >= n || t[i] != '>') return -i;
  return i + 1;
}

// The node, read whole, into a new slot of the list, the slot on the pending
// run; false, the node freed, when no slot could be had.
[[gnu::always_inline]] inline bool keepNode(ARRAY_* list, XMLNODE_* node, Context& cx) {
  auto** slot = static_cast<XMLNODE_**>(newPending(list, Handle_NewSlot, [&cx] { return makeSlot(&cx.blocks); }, true, cx));
  if (!slot) {
    node->release(node);
    cx.blocks.give(node);
    return false;
  }
  *slot = node;
  return true;
}

// An element whose content is being read: its start, and the size of the
// pending run when its content began.
struct Open {
  XMLELEMENT_* element;
  int32_t start, base;
};

// The nodes of one sequence, their slots left on the pending run; elements
// nested in them are read in the same loop, each open one on a stack of the
// loop's own rather than a call level (see Levels): a deep document's
// returns would otherwise be more than the processor predicts. Offsets are
// from `t`, which every nested element shares.
int32_t parseNodeRun(ARRAY_* nodes, const char* t, int32_t n, bool top, int32_t depth, Context& cx) {
  Levels<Open, 64> open;
  // A failure at `at`: each open element takes what was read of its content
  // and is freed, innermost first; the sequence's own list keeps its nodes.
  auto fail = [&](int32_t at) {
    while (!open.empty()) {
      const Open o = open.top();
      open.pop();
      cx.pending.moveTo(&o.element->children, o.base, cx.blocks);
      o.element->node.release(&o.element->node);
      cx.blocks.give(o.element);
    }
    return -at;
  };
  bool sawElement = false;
  int32_t i = 0;
  for (;;) {
    i = skipBlanks(t, n, i);
    if (i >= n) return open.empty() ? i : fail(i);
    XMLNODE_* node;
    int32_t r;
    const bool markup = t[i] == '<';
    const char next = i + 1 < n ? t[i + 1] : 0;
    if (markup && next == '/') {
      if (open.empty()) return i;
      const Open o = open.top();
      // A list that cannot take its nodes fails where its content ended.
      if (!cx.pending.moveTo(&o.element->children, o.base, cx.blocks)) return fail(i);
      r = closeTag(o.element, t, n, i);
      if (r < 0) return fail(-r);
      open.pop();
      if (!keepNode(open.empty() ? nodes : &open.top().element->children, &o.element->node, cx)) return fail(o.start);
      i = r;
      continue;
    }
    ARRAY_* list = open.empty() ? nodes : &open.top().element->children;
    const bool outer = top && open.empty();
    if (markup && next == '!' && startsWith(t, n, i, "<!--", 4)) {
      XMLTEXT_* c = makeText(XML_NODE_COMMENT, &cx.blocks);
      if (!c) return fail(i);
      node = &c->node;
      r = parseRaw(c, t + i, n - i, "<!--", 4, "-->", &cx.blocks);
    } else if (markup && next == '!' && startsWith(t, n, i, "<![CDATA[", 9)) {
      if (outer) return i;
      XMLTEXT_* c = makeText(XML_NODE_CDATA, &cx.blocks);
      if (!c) return fail(i);
      node = &c->node;
      r = parseRaw(c, t + i, n - i, "<![CDATA[", 9, "]]>", &cx.blocks);
    } else if (markup) {
      if (outer && sawElement) return i;
      sawElement = true;
      // A bound keeps hostile nesting off the memory's end.
      if (depth + (int64_t)open.size() >= XML_MAX_DEPTH) return fail(i);
      XMLELEMENT_* e = makeElement(&cx.blocks);
      if (!e) return fail(i);
      bool empty = false;
      r = openTag(e, t, n, i, &empty, cx);
      if (r > 0 && !empty) {
        if (open.push(Open{e, i, cx.pending.size()})) {
          i = r;
          continue;
        }
        r = -i;  // no memory for another level
      }
      if (r < 0) {
        e->node.release(&e->node);
        cx.blocks.give(e);
        return fail(-r);
      }
      if (!keepNode(list, &e->node, cx)) return fail(i);
      i = r;
      continue;
    } else {
      if (outer) return i;
      XMLTEXT_* c = makeText(XML_NODE_TEXT, &cx.blocks);
      if (!c) return fail(i);
      node = &c->node;
      r = parseText(c, t + i, n - i, &cx.blocks);
    }
    if (r <= 0) {
      node->release(node);
      cx.blocks.give(node);
      return fail(i - r);
    }
    if (!keepNode(list, node, cx)) return fail(i);
    i += r;
  }
}

// A node sequence appended to the list; the nodes read before a failure stay.
[[gnu::always_inline]] inline int32_t parseNodes(ARRAY_* nodes, const char* t, int32_t n, bool top, int32_t depth,
                                                Context& cx) {
  const int32_t base = cx.pending.size();
  const int32_t r = parseNodeRun(nodes, t, n, top, depth, cx);
  // A list that cannot take its nodes fails where the sequence ended.
  if (!cx.pending.moveTo(nodes, base, cx.blocks) && r > 0) return -r;
  return r;
}

// One element from the text's start, into the caller's record: what was read
// of its content before a failure stays in it.
int32_t parseElement(XMLELEMENT_* element, const char* t, int32_t n, Context& cx) {
  int32_t i = skipBlanks(t, n, 0);
  if (i >= n || t[i] != '<') return -i;
  bool empty = false;
  int32_t r = openTag(element, t, n, i, &empty, cx);
  if (r < 0 || empty) return r;
  i = r;
  r = parseNodes(&element->children, t + i, n - i, false, 1, cx);
  if (r < 0) return failedAt(i, r);
  i = skipBlanks(t, n, i + r);
  if (!startsWith(t, n, i, "</", 2)) return -i;
  return closeTag(element, t, n, i);
}

}  // namespace

namespace vessa::xml {

void recordEncodingError(const char* name, int32_t length) {
  UNISTR_* message = nullptr;
  UniStr_InitUtf8(&message, "The encoding ", -1);
  UniStr_AppendUtf8(&message, name, length);
  UniStr_AppendUtf8(&message, " is not supported.", -1);
  Err_Set(vessa::err::kLibrary, UniStr_CStr(&message), UniStr_Length(&message));
  UniStr_Release(&message);
}

}  // namespace vessa::xml

extern "C" {

int32_t Xml_AttrParse(XMLATTR_* attr, const char* text, int32_t length) {
  Context cx;
  return parseAttr(attr, text ? text : "", textLength(text, length), cx);
}
int32_t Xml_TextParse(XMLTEXT_* node, const char* text, int32_t length) {
  return parseText(node, text ? text : "", textLength(text, length));
}
int32_t Xml_CDataParse(XMLTEXT_* node, const char* text, int32_t length) {
  return parseRaw(node, text ? text : "", textLength(text, length), "<![CDATA[", 9, "]]>");
}
int32_t Xml_CommentParse(XMLTEXT_* node, const char* text, int32_t length) {
  return parseRaw(node, text ? text : "", textLength(text, length), "<!--", 4, "-->");
}
int32_t Xml_ElementParse(XMLELEMENT_* element, const char* text, int32_t length) {
  Context cx;
  return parseElement(element, text ? text : "", textLength(text, length), cx);
}
int32_t Xml_AttrsParse(ARRAY_* attrs, const char* text, int32_t length) {
  Context cx;
  return parseAttrs(attrs, text ? text : "", textLength(text, length), cx);
}
int32_t Xml_NodesParse(ARRAY_* nodes, const char* text, int32_t length, uint8_t topLevel) {
  Context cx;
  return parseNodes(nodes, text ? text : "", textLength(text, length), topLevel != 0, 0, cx);
}
int32_t Xml_DeclParse(XMLDECL_* decl, const char* text, int32_t length) {
  return parseDecl(decl, text ? text : "", textLength(text, length));
}

int32_t Xml_DocParse(XMLDOC_* doc, const void* bytes, int32_t length) {
  const char* p = static_cast<const char*>(bytes);
  int32_t n = textLength(p, length);
  if (!p) p = "";
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);

  // The system's Unicode test never takes text without a zero byte for UTF-16,
  // so 8-bit and UTF-8 documents skip it after one fast search.
  const bool marked = n >= 2 && (b[0] == 0xFF || b[0] == 0xFE || b[0] == 0xEF);
  int32_t codePage = marked || std::memchr(p, 0, (size_t)n) ? Charset_Detect(p, n) : 0;

  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    p += 3;
    n -= 3;
  } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    p += 2;
    n -= 2;
  }

  UTF8STR_* converted = nullptr;
  struct Hold {
    UTF8STR_*& h;
    ~Hold() { setText(h, nullptr); }
  } hold{converted};

  if (codePage == 1200) {
    // Whole units only, copied to an aligned block: the text may start at an odd address.
    int32_t units = n / 2;
    if (units > 0) {
      auto* wide = static_cast<char16_t*>(Mem_Alloc((uint32_t)units * 2u));
      if (!wide) {
        vessa::err::lib(vessa::kMsgNoMemory);
        return -1;
      }
      std::memcpy(wide, p, (size_t)units * 2);
      Utf8Str_InitWide(&converted, wide, units);
      Mem_Free(wide);
    }
    p = textOf(converted);
    n = lengthOf(converted);
  }

  // A document need not begin with its declaration; without one, the
  // declaration record stays as it was. The encoding is the one this
  // declaration names, never one an earlier parse left in the record.
  int32_t declEnd = 0;
  const char* name = nullptr;
  int32_t nameLength = 0;
  if (startsDecl(p, n)) {
    declEnd = parseDecl(&doc->decl, p, n, &name, &nameLength);
    if (declEnd <= 0) return syntaxError(p, 0);
  }

  if (codePage == 0 && !name) {
    // No encoding named and no mark: UTF-8, which XML 1.0 makes the default.
    // Its bytes are taken as they stand once they prove well formed.
    const int32_t bad = firstMalformedUtf8(p, n);
    if (bad < n) return syntaxError(p, bad);
  } else if (codePage == 0) {
    int32_t declared = Charset_CodePageFromName(name, nameLength);
    if (declared == 0) {
      recordEncodingError(name, nameLength);
      return -1;
    }
    // UTF-8 is taken as it stands, as a marked UTF-8 document is.
    if (declared != 65001) {
      ANSISTR_* raw = nullptr;
      AnsiStr_AssignMbInline(&raw, p, n, (uint16_t)declared);
      Utf8Str_AssignAnsiStr(&converted, &raw);
      AnsiStr_Release(&raw);
      p = textOf(converted);
      n = lengthOf(converted);
      // The nodes are read from the declaration's end in the converted text; a
      // conversion that failed or shrank the text has no such place.
      if (n < declEnd) {
        recordEncodingError(name, nameLength);
        return -1;
      }
    }
  }

  Context cx;
  int32_t r = parseNodes(&doc->nodes, p + declEnd, n - declEnd, true, 0, cx);
  if (r <= 0) return syntaxError(p, declEnd - r);

  XMLELEMENT_* root = doc->root;
  for (int32_t i = 0; i < doc->nodes.count; ++i) {
    auto* slot = static_cast<XMLNODE_**>(doc->nodes.items[i]);
    XMLNODE_* node = slot ? *slot : nullptr;
    if (!node || node->type != XML_NODE_ELEMENT) continue;
    if (root) {
      vessa::err::lib(u"Root element duplicated.");
      return -1;
    }
    root = reinterpret_cast<XMLELEMENT_*>(node);
    doc->root = root;
  }
  if (!root) {
    vessa::err::lib(u"Root element not exists.");
    return -1;
  }

  int32_t end = skipBlanks(p, n, declEnd + r);
  if (end < n) return end;  // other bytes follow: the record stays as it was
  vessa::err::clear();
  return n;
}

}  // extern "C"
