// XML document model: node life cycle, lists, queries and builders, and the
// entity rules.
#include "vessa/core/xml.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/ascii.h"
#include "vessa/core/text.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml_internal.h"
#include "vessa/core/xml_nodes_internal.h"
#include "vessa/core/strrec_internal.h"

using namespace vessa::xml;

namespace {
void releaseElementTree(XMLELEMENT_* element);
}  // namespace

namespace vessa::xml {

void releaseAttr(XMLNODE_* node) { Xml_AttrRelease(reinterpret_cast<XMLATTR_*>(node)); }
void releaseText(XMLNODE_* node) { Xml_TextRelease(reinterpret_cast<XMLTEXT_*>(node)); }
void releaseElement(XMLNODE_* node) { releaseElementTree(reinterpret_cast<XMLELEMENT_*>(node)); }

void* newAttrElement() { return makeAttr(); }
void freeAttrElement(void* a) { Xml_AttrFree(static_cast<XMLATTR_*>(a)); }

}  // namespace vessa::xml

namespace {

// Appends a slot to the list and stores the node in it; false (the node left
// to the caller) when the list cannot grow.
bool appendNode(ARRAY_* nodes, XMLNODE_* node) {
  auto* slot = static_cast<XMLNODE_**>(appendElement(nodes));
  if (!slot) return false;
  *slot = node;
  return true;
}

XMLTEXT_* addTextKind(ARRAY_* nodes, UTF8STR_* const* text, XMLTEXT_* (*init)(XMLTEXT_*)) {
  auto* node = static_cast<XMLTEXT_*>(Mem_Alloc(sizeof(XMLTEXT_)));
  if (!node) return nullptr;
  init(node);
  if (text) share(node->text, *text);
  if (!appendNode(nodes, &node->node)) {
    Xml_TextRelease(node);
    Mem_Free(node);
    return nullptr;
  }
  return node;
}

// Releasing a parsed tree visits every node once, and a document holds tens of
// thousands: lists that keep the model's own callbacks are emptied here with
// direct calls (and one walk down the whole tree) rather than one
// indirect callback and one exported call per node. Lists with other
// callbacks are left to them. Either way Array_Destroy or Array_Clear then
// finishes the list.
inline void freeBlock(Blocks& blocks, void* block) { blocks.give(block); }

// Array_Destroy, in place for a list already emptied.
inline void destroyList(Blocks& blocks, ARRAY_* list) {
  if (list->count != 0) return Array_Destroy(list);
  freeBlock(blocks, list->items);
  list->items = nullptr;
  list->capacity = 0;
  list->sorted = 0;
}

// The walk frees each tree's blocks in the reverse of the order the parser
// made them. The heap hands a size's freed blocks back last first, so the
// next document parsed gets the very blocks of the last one in the very order
// it made them, rather than a permutation of them that each further round
// permutes again.

// Short lists are copied out so that their block, made after the blocks it
// points to, is freed before them.
constexpr int32_t kCopiedOut = 16;

// Frees an attribute list's attributes, last first, each before its texts
// (made before it), and the list's block: first when it holds at most four,
// else last. Those are read one by one: a copy of a varying count is a string
// move, slow to start for a word or two. The list's fields are left as they
// were, for an owner that is freed next; a list with other callbacks is left
// to Array_Destroy.
void freeAttrList(Blocks& blocks, ARRAY_* attrs) {
  void** items = attrs->items;
  const int32_t count = attrs->count;
  if (attrs->destroy != freeAttrElement || count == 0) {
    if (count != 0) return Array_Destroy(attrs);
    freeBlock(blocks, items);
    return;
  }
  void* few[4];
  if (count <= 4) {
    few[0] = items[0];
    if (count > 1) few[1] = items[1];
    if (count > 2) few[2] = items[2];
    if (count > 3) few[3] = items[3];
    freeBlock(blocks, items);
  }
  void* const* list = count <= 4 ? few : items;
  for (int32_t i = count; i-- > 0;) {
    auto* a = static_cast<XMLATTR_*>(list[i]);
    if (!a) continue;
    UTF8STR_* name = a->name;
    UTF8STR_* value = a->value;
    freeBlock(blocks, a);
    blocks.drop(value);
    blocks.drop(name);
  }
  if (count > 4) freeBlock(blocks, items);
}

// The same for a list that stays: emptied, as Array_Destroy leaves it.
void releaseAttrList(Blocks& blocks, ARRAY_* attrs) {
  const bool custom = attrs->destroy != freeAttrElement && attrs->count != 0;
  freeAttrList(blocks, attrs);
  if (custom) return;
  attrs->items = nullptr;
  attrs->capacity = 0;
  attrs->count = 0;
  attrs->sorted = 0;
}

// Frees a node that is no element, its text before it.
inline void freeLeaf(Blocks& blocks, XMLNODE_* node) {
  if (node->release == releaseText) blocks.drop(reinterpret_cast<XMLTEXT_*>(node)->text);
  else if (node->release) node->release(node);
  freeBlock(blocks, node);
}

// Frees an element whose child slots the walk has freed (when its list is the
// model's own): its children's list, its attributes, its name, itself.
void finishElement(Blocks& blocks, XMLELEMENT_* e) {
  ARRAY_* children = &e->children;
  if (children->destroy != Xml_NodeSlotFree && children->count != 0) Array_Destroy(children);
  else freeBlock(blocks, children->items);
  freeAttrList(blocks, &e->attributes);
  blocks.drop(e->name);
  freeBlock(blocks, e);
}

// What is left to free of a tree, innermost last: a slot (`left` kSlot), an
// element whose children are all freed (kFinish), or an element whose child
// list is walked in place, `left` slots still to go from its end.
struct FreeStep {
  void* p;
  int32_t left;
};
constexpr int32_t kSlot = -1, kFinish = -2;
// The walk's steps, and the blocks it frees.
struct FreeWalk : Levels<FreeStep, 256> {
  Blocks& blocks;
  explicit FreeWalk(Blocks& b) : blocks(b) {}
};

void emptyNodeList(Blocks& blocks, ARRAY_* nodes);

// Frees a slot and its node, and goes on down the node's last child while
// there is one: a deep tree's chain of single children takes no step of the
// walk. The rest of each subtree goes on the walk.
void freeSlot(FreeWalk& walk, XMLNODE_** slot) {
  Blocks& blocks = walk.blocks;
  while (slot) {
    XMLNODE_* node = *slot;
    freeBlock(blocks, slot);
    if (!node) return;
    if (node->release != releaseElement) return freeLeaf(blocks, node);
    auto* e = reinterpret_cast<XMLELEMENT_*>(node);
    ARRAY_* children = &e->children;
    const int32_t count = children->count;
    if (children->destroy != Xml_NodeSlotFree || count == 0) return finishElement(blocks, e);
    const size_t mark = walk.size();
    if (count <= kCopiedOut) {
      bool pushed = walk.push({e, kFinish});
      for (int32_t i = 0; pushed && i < count - 1; ++i) pushed = walk.push({children->items[i], kSlot});
      if (pushed) {
        slot = static_cast<XMLNODE_**>(children->items[count - 1]);
        freeBlock(blocks, children->items);
        children->items = nullptr;
        children->capacity = 0;
        children->count = 0;
        continue;
      }
    } else if (walk.push({e, count})) {
      return;
    }
    // No memory for the walk to grow: the subtree takes a stack of its own.
    walk.truncate(mark);
    emptyNodeList(blocks, children);
    return finishElement(blocks, e);
  }
}

// Empties a list of node slots, the model's own, with every subtree below
// it, last node first; the list's block is left to its owner. Subtrees are
// walked on the walk's own stack (see Levels).
void emptyNodeList(Blocks& blocks, ARRAY_* nodes) {
  if (nodes->destroy != Xml_NodeSlotFree) return;
  FreeWalk walk(blocks);
  for (int32_t i = nodes->count; i-- > 0;) {
    freeSlot(walk, static_cast<XMLNODE_**>(nodes->items[i]));
    while (!walk.empty()) {
      FreeStep& step = walk.top();
      if (step.left > 0) {
        auto* e = static_cast<XMLELEMENT_*>(step.p);
        freeSlot(walk, static_cast<XMLNODE_**>(e->children.items[--step.left]));
        continue;
      }
      const FreeStep done = step;
      walk.pop();
      if (done.left == kSlot) freeSlot(walk, static_cast<XMLNODE_**>(done.p));
      else finishElement(blocks, static_cast<XMLELEMENT_*>(done.p));
    }
  }
  nodes->count = 0;
}

void emptyNodeList(ARRAY_* nodes) {
  Blocks blocks;
  emptyNodeList(blocks, nodes);
}

void releaseElementTree(XMLELEMENT_* element) {
  Blocks blocks;
  emptyNodeList(blocks, &element->children);
  destroyList(blocks, &element->children);
  releaseAttrList(blocks, &element->attributes);
  setText(element->name, nullptr);
}

}  // namespace

namespace vessa::xml {

void* appendElement(ARRAY_* list) {
  if (list->count == list->capacity) {
    constexpr int32_t kMost = 1 << 28;
    if (list->capacity >= kMost) return nullptr;
    int32_t capacity = list->capacity < 8 ? 8 : list->capacity * 2;
    if (capacity > kMost) capacity = kMost;
    void* block = Mem_Realloc(list->items, (uint32_t)capacity * (uint32_t)sizeof(void*));
    if (!block) return nullptr;
    list->items = static_cast<void**>(block);
    list->capacity = capacity;
  }
  void* element = list->create ? list->create() : nullptr;
  if (!element) return nullptr;
  list->items[list->count++] = element;
  list->sorted = 0;
  return element;
}

namespace {

// The offset of the first '&' in t[i, n), or n. Runs between references are
// short in markup-dense text: scanned in place, sixteen bytes at a time,
// rather than by a call per run.
inline int64_t nextAmp(const char* t, int64_t i, int64_t n) {
#ifdef __SSE2__
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= n; i += 16) {
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), amp));
    if (mask) return i + __builtin_ctz((unsigned)mask);
  }
#endif
  for (; i < n; ++i)
    if (t[i] == '&') return i;
  return n;
}

// A named reference as a little-endian word of its bytes.
constexpr uint64_t wordOf(const char* ref) {
  uint64_t w = 0;
  for (int k = 0; ref[k]; ++k) w |= (uint64_t)(uint8_t)ref[k] << (8 * k);
  return w;
}

// Whether the `length` bytes at p (4 to 6, all within the text, `left`
// bytes from p to its end) are the reference `ref`, whose word is `wanted`:
// compared as one word, the word's other bytes masked off, when eight bytes
// are there to load; else byte by byte.
inline bool sameAs(const char* p, int64_t left, const char* ref, uint64_t wanted, int32_t length) {
  if (left >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return ((word ^ wanted) & ((uint64_t{1} << (8 * length)) - 1)) == 0;
  }
  for (int32_t k = 0; k < length; ++k)
    if (p[k] != ref[k]) return false;
  return true;
}

// decodeEntities from a '&' at `first` (the bytes before it are copied).
int64_t decodeFrom(const char* t, int64_t n, int64_t first, char* out) {
  std::memcpy(out, t, (size_t)first);
  int64_t o = first, i = first;
  while (i < n) {
    const int64_t amp = nextAmp(t, i, n);
    if (amp > i) {
      copyAt(out + o, t + i, (size_t)(amp - i));
      o += amp - i;
      i = amp;
    }
    if (i >= n) break;
    const int64_t left = n - i;
    // The five named references differ by their second byte (and "amp" and
    // "apos" by their third), so one look picks the only one to compare.
    const char* ref = nullptr;
    uint64_t wanted = 0;
    int32_t length = 0;
    char named = 0;
    if (left >= 4) {
      switch (t[i + 1]) {
        case 'a':
          if (t[i + 2] == 'm') ref = "&amp;", wanted = wordOf("&amp;"), length = 5, named = '&';
          else ref = "&apos;", wanted = wordOf("&apos;"), length = 6, named = '\'';
          break;
        case 'l': ref = "&lt;", wanted = wordOf("&lt;"), length = 4, named = '<'; break;
        case 'g': ref = "&gt;", wanted = wordOf("&gt;"), length = 4, named = '>'; break;
        case 'q': ref = "&quot;", wanted = wordOf("&quot;"), length = 6, named = '"'; break;
        default: break;
      }
    }
    if (ref && left >= length && sameAs(t + i, left, ref, wanted, length)) {
      out[o++] = named;
      i += length;
      continue;
    }
    if (left >= 4 && t[i + 1] == '#') {
      int64_t j = i + 2;
      uint32_t value = 0;
      if (t[j] == 'x') {
        for (++j; j < n; ++j) {
          int d = platform::ascii::hexValue(t[j]);
          if (d < 0) break;
          value = value * 16 + (uint32_t)d;
        }
      } else {
        for (; j < n && t[j] >= '0' && t[j] <= '9'; ++j) value = value * 10 + (uint32_t)(t[j] - '0');
      }
      if (j < n && t[j] == ';') {
        out[o++] = (char)(uint8_t)value;
        i = j + 1;
        continue;
      }
    }
    out[o++] = '&';
    ++i;
  }
  return o;
}

}  // namespace

int64_t decodeEntities(const char* t, int64_t n, char* out) { return decodeFrom(t, n, nextAmp(t, 0, n), out); }

UTF8STR_* newDecoded(const char* p, int64_t n, Blocks* blocks) {
  const int64_t first = nextAmp(p, 0, n);
  if (first == n) return blocks ? blocks->text(p, n) : newUtf8(p, n);
  Rec* r = blocks ? blocks->record(n) : vessa::str::allocRec<char>(n + 1, 65001);
  if (!r) return nullptr;
  char* out = vessa::str::text<char>(r);
  int64_t m = decodeFrom(p, n, first, out);
  out[m] = 0;
  r->length = (int32_t)m;
  return reinterpret_cast<UTF8STR_*>(r);
}

// What the escaper writes for each byte: the byte itself, its reference, or
// nothing for the control bytes XML cannot carry. Every entry is copied as
// one word and advances by its length, so a byte costs no branch.
struct Replacement {
  char text[8];  // padded: copied as one word
  uint8_t length;
};
struct ReplacementTable {
  Replacement of[256] = {};
  constexpr ReplacementTable() {
    for (int c = 32; c < 256; ++c) of[c] = {{(char)c}, 1};
    of[(uint8_t)'\t'] = {"&#9;", 4};
    of[(uint8_t)'\n'] = {"&#10;", 5};
    of[(uint8_t)'\r'] = {"&#13;", 5};
    of[(uint8_t)'&'] = {"&amp;", 5};
    of[(uint8_t)'<'] = {"&lt;", 4};
    of[(uint8_t)'>'] = {"&gt;", 4};
    of[(uint8_t)'"'] = {"&quot;", 6};
    of[(uint8_t)'\''] = {"&apos;", 6};
  }
};
constexpr ReplacementTable kReplace;

inline char* putByteEscaped(char* at, uint8_t c) {
  const Replacement& r = kReplace.of[c];
  std::memcpy(at, r.text, 8);
  return at + r.length;
}

void putEscaped(Out& out, const char* p, size_t n) {
  // One scan: each piece gets room for its worst case (every byte a
  // six-byte reference, and the writer's overhang) and is written without
  // further checks.
  for (size_t done = 0; done < n;) {
    const size_t piece = n - done < kEscapePiece ? n - done : kEscapePiece;
    char* at = out.reserve(piece * 6 + 16);
    if (!at) return;
    out.commit((size_t)(putEscapedAt(at, p + done, piece) - at));
    done += piece;
  }
}

#ifdef __SSE2__
// A bit for each of the sixteen bytes that the escaper changes: the markup
// characters and every byte below 32.
inline int changedIn(__m128i v) {
  const __m128i high = _mm_set1_epi8((char)0xE0), zero = _mm_setzero_si128();
  __m128i hit = _mm_cmpeq_epi8(_mm_and_si128(v, high), zero);  // below 32
  hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
  hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  return _mm_movemask_epi8(hit);
}

// Whether the n bytes (4 to 16) hold nothing the escaper changes, looked at
// as their first and last word in one vector: the overlap is looked at twice,
// no byte outside the n is read.
inline bool plainShort(const char* p, size_t n) {
  if (n >= 8) {
    uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return changedIn(_mm_set_epi64x((long long)last, (long long)first)) == 0;
  }
  uint32_t first, last;
  std::memcpy(&first, p, 4);
  std::memcpy(&last, p + n - 4, 4);
  // The upper eight lanes are zero, which reads as a control byte: unasked.
  return (changedIn(_mm_set_epi32(0, 0, (int)last, (int)first)) & 0xFF) == 0;
}
#endif

// Bytes one by one through the table. A plain byte is stored alone (every
// other entry's length differs from one).
inline char* putEachEscaped(char* at, const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = (uint8_t)p[i];
    if (kReplace.of[c].length == 1) *at++ = (char)c;
    else at = putByteEscaped(at, c);
  }
  return at;
}

char* putEscapedAt(char* at, const char* p, size_t n) {
#ifdef __SSE2__
  // Most values and texts are short and plain: checked whole and copied as
  // two words, with no loop over their bytes.
  if (n < 16) return n >= 4 && plainShort(p, n) ? copyAt(at, p, n) : putEachEscaped(at, p, n);
  // Sixteen bytes at a time, each block stored whole and kept up to its first
  // changed byte: dense markup costs one block per reference, not a call per
  // run. The room (six bytes per byte and sixteen spare) takes the overhang.
  size_t i = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
    const int mask = changedIn(v);
    if (!mask) {
      at += 16;
      i += 16;
      continue;
    }
    // The plain run before the first changed byte is in place; from there
    // to the block's last changed byte every byte goes through the table.
    const size_t first = (size_t)__builtin_ctz((unsigned)mask);
    const size_t last = (size_t)(31 - __builtin_clz((unsigned)mask));
    at += first;
    for (size_t k = i + first; k <= i + last; ++k) at = putByteEscaped(at, (uint8_t)p[k]);
    i += last + 1;
  }
  // The tail is looked at in the last sixteen bytes of the text, of which
  // it is the end.
  const size_t rest = n - i;
  if (rest == 0) return at;
  const int tail = changedIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) >> (16 - rest);
  return tail == 0 ? copyAt(at, p + i, rest) : putEachEscaped(at, p + i, rest);
#else
  return putEachEscaped(at, p, n);
#endif
}

bool Out::grow(uint64_t more) {
  if (failed_) return false;
  // The record's capacity is a 32-bit count and the allocator takes 32 bits.
  const size_t limit = (size_t)INT32_MAX - sizeof(Rec) - 1;
  if (more > limit || len_ + more > limit) {
    failed_ = true;
    return false;
  }
  size_t want = len_ + (size_t)more;
  size_t cap = cap_ < 64 ? 64 : cap_;
  while (cap < want) cap *= 2;
  if (cap > limit) cap = limit;
  void* block = Mem_Realloc(block_, (uint32_t)(sizeof(Rec) + cap + 1));
  if (!block) {
    failed_ = true;
    return false;
  }
  block_ = block;
  cap_ = cap;
  return true;
}

UTF8STR_* Out::take() {
  if (failed_) return nullptr;
  if (!block_) return newUtf8("", 0);
  Rec* r = static_cast<Rec*>(block_);
  r->refCount = 1;
  r->codePage = 65001;
  r->charSize = 1;
  r->capacity = (int32_t)(cap_ + 1);
  r->length = (int32_t)len_;
  data()[len_] = 0;
  block_ = nullptr;
  len_ = cap_ = 0;
  return reinterpret_cast<UTF8STR_*>(r);
}

}  // namespace vessa::xml

extern "C" {

void* Handle_NewSlot(void) { return makeSlot(); }

void Xml_NodeSlotFree(void* slot) {
  if (!slot) return;
  XMLNODE_* node = *static_cast<XMLNODE_**>(slot);
  if (node) {
    if (node->release) node->release(node);
    Mem_Free(node);
  }
  Mem_Free(slot);
}

XMLATTR_* Xml_AttrInit(XMLATTR_* attr) { return initAttr(attr); }

void Xml_AttrRelease(XMLATTR_* attr) {
  setText(attr->name, nullptr);
  setText(attr->value, nullptr);
}

XMLATTR_* Xml_AttrNew(void) { return makeAttr(); }

void Xml_AttrFree(XMLATTR_* attr) {
  if (!attr) return;
  Xml_AttrRelease(attr);
  Mem_Free(attr);
}

int32_t Xml_AttrCompareNames(const XMLATTR_* a, const XMLATTR_* b) {
  return CText_Compare(textOf(a->name), lengthOf(a->name), textOf(b->name), lengthOf(b->name));
}

XMLTEXT_* Xml_TextInit(XMLTEXT_* node) { return initText(node, XML_NODE_TEXT); }
XMLTEXT_* Xml_CDataInit(XMLTEXT_* node) { return initText(node, XML_NODE_CDATA); }
XMLTEXT_* Xml_CommentInit(XMLTEXT_* node) { return initText(node, XML_NODE_COMMENT); }

void Xml_TextRelease(XMLTEXT_* node) { setText(node->text, nullptr); }

void Xml_ElementInit(XMLELEMENT_* element) { initElement(element); }

void Xml_ElementRelease(XMLELEMENT_* element) { releaseElementTree(element); }

XMLDECL_* Xml_DeclInit(XMLDECL_* decl) {
  decl->version = decl->encoding = decl->standalone = nullptr;
  return decl;
}

void Xml_DeclRelease(XMLDECL_* decl) {
  setText(decl->version, nullptr);
  setText(decl->encoding, nullptr);
  setText(decl->standalone, nullptr);
}

XMLDOC_* Xml_DocInit(XMLDOC_* doc) {
  Xml_DeclInit(&doc->decl);
  doc->root = nullptr;
  Array_Init(&doc->nodes, Handle_NewSlot, Xml_NodeSlotFree);
  return doc;
}

void Xml_DocDestroy(XMLDOC_* doc) {
  // The nodes first: the declaration's texts were made before them (see
  // emptyNodeList).
  doc->root = nullptr;
  emptyNodeList(&doc->nodes);
  Array_Destroy(&doc->nodes);
  Xml_DeclRelease(&doc->decl);
}

void Xml_DocClear(XMLDOC_* doc) {
  Utf8Str_SetLength(&doc->decl.version, 0);
  Utf8Str_SetLength(&doc->decl.encoding, 0);
  Utf8Str_SetLength(&doc->decl.standalone, 0);
  doc->root = nullptr;
  emptyNodeList(&doc->nodes);
  Array_Clear(&doc->nodes);
}

void Xml_DecodeEntities(UTF8STR_** text) {
  const Rec* r = rec(*text);
  if (!r || r->length == 0) return;
  const char* t = vessa::str::text<char>(r);
  if (!std::memchr(t, '&', (size_t)r->length)) return;
  UTF8STR_* decoded = newDecoded(t, r->length);
  if (!decoded) return;
  // Every reference shortens the text, so an unchanged length means nothing was replaced.
  if (lengthOf(decoded) != r->length) setText(*text, decoded);
  else setText(decoded, nullptr);
}

void Xml_EncodeEntities(UTF8STR_** text) {
  const Rec* r = rec(*text);
  if (!r || r->length == 0) return;
  const char* t = vessa::str::text<char>(r);
  Out out;
  putEscaped(out, t, (size_t)r->length);
  // Left-out control bytes and references can even out the length, so the
  // bytes themselves decide whether anything changed.
  if (out.size() == (size_t)r->length && std::memcmp(out.bytes(), t, out.size()) == 0) return;
  if (UTF8STR_* escaped = out.take()) setText(*text, escaped);
}

int32_t Xml_AttrsIndexOf(const ARRAY_* attrs, UTF8STR_* const* name) {
  const char* n = textOf(*name);
  int32_t len = lengthOf(*name);
  for (int32_t i = 0; i < attrs->count; ++i) {
    auto* a = static_cast<const XMLATTR_*>(attrs->items[i]);
    if (a && lengthOf(a->name) == len && std::memcmp(textOf(a->name), n, (size_t)len) == 0) return i;
  }
  return -1;
}

int32_t Xml_AttrsGet(const ARRAY_* attrs, UTF8STR_* const* name, UTF8STR_** value) {
  int32_t i = Xml_AttrsIndexOf(attrs, name);
  if (i < 0) return 0;
  share(*value, static_cast<const XMLATTR_*>(attrs->items[i])->value);
  return 1;
}

void Xml_AttrsSet(ARRAY_* attrs, UTF8STR_* const* name, UTF8STR_* const* value) {
  int32_t i = Xml_AttrsIndexOf(attrs, name);
  XMLATTR_* attr;
  if (i >= 0) {
    attr = static_cast<XMLATTR_*>(attrs->items[i]);
  } else {
    attr = static_cast<XMLATTR_*>(appendElement(attrs));
    if (!attr) return;
    share(attr->name, *name);
  }
  share(attr->value, *value);
}

int32_t Xml_ElementGetText(const XMLELEMENT_* element, UTF8STR_** text) {
  for (int32_t i = element->children.count - 1; i >= 0; --i) {
    auto* slot = static_cast<XMLNODE_* const*>(element->children.items[i]);
    const XMLNODE_* node = slot ? *slot : nullptr;
    if (node && (node->type == XML_NODE_TEXT || node->type == XML_NODE_CDATA)) {
      share(*text, reinterpret_cast<const XMLTEXT_*>(node)->text);
      return 1;
    }
  }
  return 0;
}

XMLELEMENT_* Xml_NodesAddElement(ARRAY_* nodes, UTF8STR_* const* name) {
  auto* element = static_cast<XMLELEMENT_*>(Mem_Alloc(sizeof(XMLELEMENT_)));
  if (!element) return nullptr;
  Xml_ElementInit(element);
  if (name) share(element->name, *name);
  if (!appendNode(nodes, &element->node)) {
    Xml_ElementRelease(element);
    Mem_Free(element);
    return nullptr;
  }
  return element;
}

XMLTEXT_* Xml_NodesAddText(ARRAY_* nodes, UTF8STR_* const* text) { return addTextKind(nodes, text, Xml_TextInit); }
XMLTEXT_* Xml_NodesAddCData(ARRAY_* nodes, UTF8STR_* const* text) {
  return addTextKind(nodes, text, Xml_CDataInit);
}
XMLTEXT_* Xml_NodesAddComment(ARRAY_* nodes, UTF8STR_* const* text) {
  return addTextKind(nodes, text, Xml_CommentInit);
}

}  // extern "C"
