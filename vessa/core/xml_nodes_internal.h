// How the model makes its nodes and their lists, written once for the model's
// exports and for the parser. A large document makes tens of thousands of
// nodes: the parser makes each in place rather than through an exported call,
// a list's create callback and the allocator's exported entry, which cost
// more than the making itself.
#pragma once
#include "vessa/core/mem_internal.h"
#include "vessa/core/strrec_internal.h"
#include "vessa/core/xml.h"
#include "vessa/core/xml_internal.h"

#include "platform/heap_run.h"

namespace vessa::xml {

// Hidden: the model's own callbacks, compared against on every node and
// called from the parser and the model alike, reached directly rather than
// through the procedure linkage table.
#define VESSA_XML_NODES [[gnu::visibility("hidden")]]
VESSA_XML_NODES void releaseAttr(XMLNODE_* node);
VESSA_XML_NODES void releaseText(XMLNODE_* node);
VESSA_XML_NODES void releaseElement(XMLNODE_* node);
// The create and destroy callbacks of an element's attribute list.
VESSA_XML_NODES void* newAttrElement();
VESSA_XML_NODES void freeAttrElement(void* attr);
#undef VESSA_XML_NODES

// Array_Init, in place.
inline void initList(ARRAY_* list, ArrayElemCtorProc create, ArrayElemDtorProc destroy) {
  *list = ARRAY_{.items = nullptr, .capacity = 0, .count = 0, .sorted = 0, .create = create, .destroy = destroy};
}

inline XMLATTR_* initAttr(XMLATTR_* attr) {
  attr->node.type = XML_NODE_ATTRIBUTE;
  attr->node.release = releaseAttr;
  attr->name = nullptr;
  attr->value = nullptr;
  return attr;
}

inline XMLTEXT_* initText(XMLTEXT_* node, uint32_t type) {
  node->node.type = type;
  node->node.release = releaseText;
  node->text = nullptr;
  return node;
}

inline XMLELEMENT_* initElement(XMLELEMENT_* element) {
  element->node.type = XML_NODE_ELEMENT;
  element->node.release = releaseElement;
  element->name = nullptr;
  initList(&element->attributes, newAttrElement, freeAttrElement);
  initList(&element->children, Handle_NewSlot, Xml_NodeSlotFree);
  return element;
}

// The blocks of one parse or of one release walk: tens of thousands of small
// ones, each taken from (or given back to) the thread's cache of the library
// heap, looked up once for all of them. Without a run (an allocation or free
// hook installed, the heap's failure hook armed, no cache to be had) and
// whenever a bin is empty or full, a block goes the allocator's ordinary way;
// a hook therefore sees every block it would see without the run.
class Blocks {
 public:
  Blocks() {
    if (HANDLE heap = vessa::mem::directHeap()) HeapRunBegin(heap, &run_);
  }
  ~Blocks() { HeapRunEnd(&run_); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  void* take(uint32_t size) {
    if (void* p = HeapRunTake(&run_, size)) return p;
    return vessa::mem::allocate(size);
  }
  void give(void* block) {
    if (!HeapRunGive(&run_, block)) vessa::mem::release(block);
  }

  // A UTF-8 record with room for n bytes and a NUL, holding the empty text;
  // null when memory is short. The records of a parse's texts come from the
  // run as its nodes do: most are a few bytes long, and the allocator's
  // exported entry cost more than the making.
  Rec* record(int64_t n) {
    if (n < 0 || n >= INT32_MAX) return nullptr;
    auto* r = static_cast<Rec*>(take((uint32_t)(sizeof(Rec) + (uint64_t)n + 1)));
    if (!r) return nullptr;
    r->refCount = 1;
    r->codePage = 65001;
    r->charSize = 1;
    r->capacity = (int32_t)(n + 1);
    r->length = 0;
    vessa::str::text<char>(r)[0] = 0;
    return r;
  }
  // A UTF-8 record holding exactly these bytes, as newUtf8 makes it.
  UTF8STR_* text(const char* p, int64_t n) {
    Rec* r = record(n);
    if (!r) return nullptr;
    char* at = vessa::str::text<char>(r);
    copyAt(at, p, (size_t)n)[0] = 0;
    r->length = (int32_t)n;
    return reinterpret_cast<UTF8STR_*>(r);
  }
  // Empties the handle; a record it held alone goes back to the run.
  void drop(UTF8STR_*& h) {
    Rec* r = rec(h);
    h = nullptr;
    if (r && --r->refCount == 0) give(r);
  }

 private:
  HEAP_RUN run_{nullptr, nullptr, nullptr};
};

inline void* takeBlock(Blocks* blocks, uint32_t size) {
  return blocks ? blocks->take(size) : vessa::mem::allocate(size);
}

// Each of these is null when memory is short.
inline XMLATTR_* makeAttr(Blocks* blocks = nullptr) {
  auto* attr = static_cast<XMLATTR_*>(takeBlock(blocks, sizeof(XMLATTR_)));
  return attr ? initAttr(attr) : nullptr;
}

inline XMLTEXT_* makeText(uint32_t type, Blocks* blocks = nullptr) {
  auto* node = static_cast<XMLTEXT_*>(takeBlock(blocks, sizeof(XMLTEXT_)));
  return node ? initText(node, type) : nullptr;
}

inline XMLELEMENT_* makeElement(Blocks* blocks = nullptr) {
  auto* element = static_cast<XMLELEMENT_*>(takeBlock(blocks, sizeof(XMLELEMENT_)));
  return element ? initElement(element) : nullptr;
}

// A slot of a node list, holding null.
inline void** makeSlot(Blocks* blocks = nullptr) {
  auto** slot = static_cast<void**>(takeBlock(blocks, sizeof(void*)));
  if (slot) *slot = nullptr;
  return slot;
}

}  // namespace vessa::xml
