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
#include "vessa/core/name_cache.h"
#include "vessa/core/unistr.h"
#include "vessa/core/unistr_internal.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml_internal.h"

#include <utility>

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
// The failure of a sub-parse that started at `at`, as its caller's result.
inline int32_t failedAt(int32_t at, int32_t result) { return -(at - result); }

void* newAttr() { return Xml_AttrNew(); }
void freeAttr(void* a) { Xml_AttrFree(static_cast<XMLATTR_*>(a)); }

inline int32_t textLength(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? (int32_t)std::strlen(text) : length;
}

// Names and short values repeat from element to element: one parse shares
// their records.
using Names = vessa::str::NameCache<24, 1024>;

// Elements made for lists still being parsed, in document order. Each list
// takes its run in one piece when its parse ends, so its block is made once
// and exactly as large as it needs to be.
class Pending {
 public:
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (items_ != inline_) Mem_Free(items_);
  }

  int32_t size() const { return count_; }
  bool push(void* element) {
    if (count_ == capacity_) {
      constexpr int32_t kMost = 1 << 28;
      if (capacity_ >= kMost) return false;
      int32_t capacity = capacity_ * 2;
      if (capacity > kMost) capacity = kMost;
      const bool first = items_ == inline_;
      void* block = Mem_Realloc(first ? nullptr : items_, (uint32_t)capacity * (uint32_t)sizeof(void*));
      if (!block) return false;
      if (first) std::memcpy(block, inline_, sizeof inline_);
      items_ = static_cast<void**>(block);
      capacity_ = capacity;
    }
    items_[count_++] = element;
    return true;
  }
  // Appends the elements from `base` on to the list and drops them from the
  // run; false when the list's block cannot grow, the elements then given to
  // the list's destroy callback.
  bool moveTo(ARRAY_* list, int32_t base) {
    const int32_t k = count_ - base;
    if (k == 0) return true;
    bool kept = true;
    if ((int64_t)list->count + k > list->capacity) {
      const int64_t capacity = (int64_t)list->count + k;
      // A list being parsed is nearly always empty: its block is made, not grown.
      const uint32_t bytes = (uint32_t)capacity * (uint32_t)sizeof(void*);
      void* block = capacity > (1 << 28) ? nullptr : list->items ? Mem_Realloc(list->items, bytes) : Mem_Alloc(bytes);
      if (block) {
        list->items = static_cast<void**>(block);
        list->capacity = (int32_t)capacity;
      } else {
        kept = false;
      }
    }
    if (kept) {
      std::memcpy(list->items + list->count, items_ + base, (size_t)k * sizeof(void*));
      list->count += k;
      list->sorted = 0;
    } else if (list->destroy) {
      for (int32_t i = base; i < count_; ++i) list->destroy(items_[i]);
    }
    count_ = base;
    return kept;
  }

 private:
  // Most documents nest and list few enough nodes that the run never
  // leaves the stack.
  static constexpr int32_t kInline = 256;
  void* inline_[kInline];
  void** items_ = inline_;
  int32_t count_ = 0, capacity_ = kInline;
};

// Attribute values repeat from element to element for some attributes (a
// size, a count) and never for others (an id, a time). Sharing pays for the
// first kind only: for the second every lookup misses, and touches and
// replaces a record made long before, out of the cache by now. Each attribute
// name (its shared record) keeps its own tally, and once its first values
// have almost all been new, later ones are made afresh without a lookup.
class ValueSharing {
 public:
  // Whether the values of the attribute with this name are looked up.
  bool wanted(UTF8STR_* name) {
    const Entry& e = entryOf(name);
    return e.name != name || e.looks < kTrial || e.misses < e.looks - e.looks / 8;
  }
  // Tallies a looked-up value: a record the name cache just made (the
  // cache's reference and the caller's only) counts as new.
  void tally(UTF8STR_* name, UTF8STR_* value) {
    Entry& e = entryOf(name);
    if (e.name != name) e = Entry{name, 0, 0};
    if (e.looks == UINT32_MAX) return;
    ++e.looks;
    const Rec* r = rec(value);
    if (r && r->refCount <= 2) ++e.misses;
  }

 private:
  static constexpr uint32_t kTrial = 64;
  struct Entry {
    UTF8STR_* name;
    uint32_t looks, misses;
  };
  Entry& entryOf(UTF8STR_* name) {
    const auto key = reinterpret_cast<uintptr_t>(name);
    return entries_[(key >> 4 ^ key >> 10) & (kEntries - 1)];
  }
  static constexpr uint32_t kEntries = 64;
  Entry entries_[kEntries] = {};
};

struct Context {
  Names names;
  Pending pending;
  ValueSharing values;
};

// One attribute into the two handles, which come in null and hold what was
// read (a name before a failure too) for the caller to keep or release.
int32_t readAttr(UTF8STR_*& name, UTF8STR_*& value, const char* t, int32_t n, Context& cx) {
  int32_t i = skipBlanks(t, n, 0);
  int32_t start = i;
  i = nameEnd(t, n, i);
  if (i == start) return -i;
  name = cx.names.get(t + start, i - start);
  i = skipBlanks(t, n, i);
  if (i >= n || t[i] != '=') return -i;
  i = skipBlanks(t, n, i + 1);
  if (i >= n || (t[i] != '"' && t[i] != '\'')) return -i;
  const char* close = static_cast<const char*>(std::memchr(t + i + 1, t[i], (size_t)(n - i - 1)));
  if (!close) return -i;
  int32_t end = (int32_t)(close - t);
  const char* text = t + i + 1;
  const int32_t length = end - i - 1;
  if (std::memchr(text, '&', (size_t)length)) {
    value = newDecoded(text, length);
  } else if (name && cx.values.wanted(name)) {
    value = cx.names.get(text, length);
    cx.values.tally(name, value);
  } else {
    value = newUtf8(text, length);
  }
  return end + 1;
}

int32_t parseAttr(XMLATTR_* attr, const char* t, int32_t n, Context& cx) {
  UTF8STR_ *name = nullptr, *value = nullptr;
  const int32_t r = readAttr(name, value, t, n, cx);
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
    if (i >= n || t[i] == '>' || t[i] == '/' || t[i] == '?') return cx.pending.moveTo(attrs, base) ? i : -i;
    // The list makes its element only for an attribute that was read whole.
    UTF8STR_ *name = nullptr, *value = nullptr;
    int32_t r = readAttr(name, value, t + i, n - i, cx);
    auto* kept = r > 0 && attrs->create ? static_cast<XMLATTR_*>(attrs->create()) : nullptr;
    if (kept && !cx.pending.push(kept)) {
      if (attrs->destroy) attrs->destroy(kept);
      kept = nullptr;
    }
    if (!kept) {
      // A failed attribute, or out of memory: the parse stops here.
      setText(name, nullptr);
      setText(value, nullptr);
      cx.pending.moveTo(attrs, base);
      return r <= 0 ? failedAt(i, r) : -i;
    }
    setText(kept->name, name);
    setText(kept->value, value);
    i += r;
  }
}

int32_t parseText(XMLTEXT_* node, const char* t, int32_t n) {
  int32_t i = skipBlanks(t, n, 0);
  if (i >= n) return 0;
  const char* lt = static_cast<const char*>(std::memchr(t + i, '<', (size_t)(n - i)));
  if (!lt) return 0;
  int32_t end = (int32_t)(lt - t);
  int32_t last = end;
  while (last > i && isBlank((uint8_t)t[last - 1])) --last;
  setText(node->text, newDecoded(t + i, last - i));
  return end;
}

// A CDATA section or a comment: the opening, at least one byte, the content
// kept raw up to the first terminator.
int32_t parseRaw(XMLTEXT_* node, const char* t, int32_t n, const char* open, int32_t openLength,
                 const char* close) {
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
  setText(node->text, newUtf8(t + from, at - from));
  return at + 3;
}

int32_t parseDecl(XMLDECL_* decl, const char* t, int32_t n) {
  Context cx;
  int32_t i = skipBlanks(t, n, 0);
  if (!startsWith(t, n, i, "<?", 2)) return -i;
  int32_t name = i + 2;
  i = nameEnd(t, n, name);
  if (i - name != 3 || std::memcmp(t + name, "xml", 3) != 0) return -name;
  ARRAY_ attrs;
  Array_Init(&attrs, newAttr, freeAttr);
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
        break;
      }
    }
  }
  Array_Destroy(&attrs);
  return i + 2;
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

// Nesting costs one call level per element: the sequence and element parsers
// are folded into the run parser, which alone recurses. A deep document then
// keeps a third of the frames and of the returns the processor must predict.
int32_t parseNodeRun(ARRAY_* nodes, const char* t, int32_t n, bool top, int32_t depth, Context& cx);

// A node sequence appended to the list; the nodes read before a failure stay.
[[gnu::always_inline]] inline int32_t parseNodes(ARRAY_* nodes, const char* t, int32_t n, bool top, int32_t depth,
                                                Context& cx) {
  const int32_t base = cx.pending.size();
  const int32_t r = parseNodeRun(nodes, t, n, top, depth, cx);
  // A list that cannot take its nodes fails where the sequence ended.
  if (!cx.pending.moveTo(nodes, base) && r > 0) return -r;
  return r;
}

[[gnu::always_inline]] inline int32_t parseElement(XMLELEMENT_* element, const char* t, int32_t n, int32_t depth,
                                                  Context& cx) {
  int32_t i = skipBlanks(t, n, 0);
  if (i >= n || t[i] != '<') return -i;
  // One call level per element: a bound keeps hostile nesting off the stack's end.
  if (depth >= XML_MAX_DEPTH) return -i;
  int32_t name = ++i;
  i = nameEnd(t, n, i);
  if (i == name) return -i;
  setText(element->name, cx.names.get(t + name, i - name));
  int32_t r = parseAttrs(&element->attributes, t + i, n - i, cx);
  if (r < 0) return failedAt(i, r);
  i = skipBlanks(t, n, i + r);
  if (i >= n) return -i;
  if (t[i] == '/') return i + 1 < n && t[i + 1] == '>' ? i + 2 : -i;
  if (t[i] != '>') return -i;
  ++i;
  r = parseNodes(&element->children, t + i, n - i, false, depth + 1, cx);
  if (r < 0) return failedAt(i, r);
  i = skipBlanks(t, n, i + r);
  if (!startsWith(t, n, i, "</", 2)) return -i;
  int32_t closing = i + 2;
  i = nameEnd(t, n, closing);
  if (i - closing != lengthOf(element->name) ||
      std::memcmp(t + closing, textOf(element->name), (size_t)(i - closing)) != 0)
    return -closing;
  i = skipBlanks(t, n, i);
  if (i >= n || t[i] != '>') return -i;
  return i + 1;
}

// The nodes of one sequence, their slots left on the pending run.
int32_t parseNodeRun(ARRAY_* nodes, const char* t, int32_t n, bool top, int32_t depth, Context& cx) {
  bool sawElement = false;
  int32_t i = 0;
  for (;;) {
    i = skipBlanks(t, n, i);
    if (i >= n) return i;
    XMLNODE_* node;
    int32_t r;
    if (t[i] == '<' && i + 1 < n && t[i + 1] == '/') return i;
    if (startsWith(t, n, i, "<!--", 4)) {
      auto* c = static_cast<XMLTEXT_*>(Mem_Alloc(sizeof(XMLTEXT_)));
      if (!c) return -i;
      Xml_CommentInit(c);
      node = &c->node;
      r = parseRaw(c, t + i, n - i, "<!--", 4, "-->");
    } else if (startsWith(t, n, i, "<![CDATA[", 9)) {
      if (top) return i;
      auto* c = static_cast<XMLTEXT_*>(Mem_Alloc(sizeof(XMLTEXT_)));
      if (!c) return -i;
      Xml_CDataInit(c);
      node = &c->node;
      r = parseRaw(c, t + i, n - i, "<![CDATA[", 9, "]]>");
    } else if (t[i] == '<') {
      if (top && sawElement) return i;
      auto* e = static_cast<XMLELEMENT_*>(Mem_Alloc(sizeof(XMLELEMENT_)));
      if (!e) return -i;
      Xml_ElementInit(e);
      node = &e->node;
      r = parseElement(e, t + i, n - i, depth, cx);
      sawElement = true;
    } else {
      if (top) return i;
      auto* c = static_cast<XMLTEXT_*>(Mem_Alloc(sizeof(XMLTEXT_)));
      if (!c) return -i;
      Xml_TextInit(c);
      node = &c->node;
      r = parseText(c, t + i, n - i);
    }
    auto** slot = r > 0 && nodes->create ? static_cast<XMLNODE_**>(nodes->create()) : nullptr;
    if (slot && !cx.pending.push(slot)) {
      *slot = nullptr;  // the node is not the slot's: it is freed below
      if (nodes->destroy) nodes->destroy(slot);
      slot = nullptr;
    }
    if (!slot) {
      node->release(node);
      Mem_Free(node);
      return r <= 0 ? failedAt(i, r) : -i;
    }
    *slot = node;
    i += r;
  }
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
  return parseElement(element, text ? text : "", textLength(text, length), 0, cx);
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

  int32_t declEnd = parseDecl(&doc->decl, p, n);
  if (declEnd <= 0) return syntaxError(p, 0);

  if (codePage == 0) {
    const char* name = textOf(doc->decl.encoding);
    int32_t nameLength = lengthOf(doc->decl.encoding);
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
