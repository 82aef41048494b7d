// How the model makes its nodes and their lists, written once for the model's
// exports and for the parser. A large document makes tens of thousands of
// nodes: the parser makes each in place rather than through an exported call,
// a list's create callback and the allocator's exported entry, which cost
// more than the making itself.
#pragma once
#include "vessa/core/mem_internal.h"
#include "vessa/core/str_ops.h"
#include "vessa/core/strrec_internal.h"
#include "vessa/core/xml.h"

#include <utility>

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

// Each of these is null when memory is short.
inline XMLATTR_* makeAttr() {
  auto* attr = static_cast<XMLATTR_*>(vessa::mem::allocate(sizeof(XMLATTR_)));
  return attr ? initAttr(attr) : nullptr;
}

inline XMLTEXT_* makeText(uint32_t type) {
  auto* node = static_cast<XMLTEXT_*>(vessa::mem::allocate(sizeof(XMLTEXT_)));
  return node ? initText(node, type) : nullptr;
}

inline XMLELEMENT_* makeElement() {
  auto* element = static_cast<XMLELEMENT_*>(vessa::mem::allocate(sizeof(XMLELEMENT_)));
  return element ? initElement(element) : nullptr;
}

// A slot of a node list, holding null.
inline void** makeSlot() {
  auto** slot = static_cast<void**>(vessa::mem::allocate(sizeof(void*)));
  if (slot) *slot = nullptr;
  return slot;
}

// True when blocks may be taken from and given back to the heap in runs:
// the heap exists and no hook of the caller's is there to see each block.
inline bool heapRuns() {
  using namespace vessa::mem;
  return __atomic_load_n(&g_heap, __ATOMIC_ACQUIRE) != nullptr &&
         !((g_flags & 1) && (g_allocHook != nullptr || g_freeHook != nullptr));
}

// Blocks of one size for a parse, taken from the heap a run at a time (each a
// block of its own, freed on its own): a deep document makes an element and
// three one-word blocks per element, and a call to the heap for each cost
// more than the parse of the element's bytes. Runs start short and double, so
// a small document takes little more than it uses; what is left goes back,
// last first, so the heap hands the same blocks out next time in the same
// order. Only sizes that have their class nearly to themselves in a parse are
// served so (not attributes, whose class short texts share): a run taken
// ahead would give shared blocks out in another order than the last parse
// left them.
class [[gnu::visibility("hidden")]] BlockRun {
 public:
  explicit BlockRun(uint32_t size) : size_(size) {}
  BlockRun(const BlockRun&) = delete;
  BlockRun& operator=(const BlockRun&) = delete;
  ~BlockRun() { giveBack(); }

  // A block of the run's size, null when memory is short.
  void* take() {
    if (__builtin_expect(next_ < count_, 1)) return items_[next_++];
    return refill();
  }
  // A block of `bytes`, which the heap serves from the same size class as the
  // run's blocks: one of the run, resized in place. Taking it anywhere else
  // would hand the run's next blocks out in another order than the last
  // parse's frees left them.
  [[gnu::always_inline]] void* take(uint32_t bytes) {
    if (bytes == size_) return take();
    return takeResized(bytes);
  }

 private:
  static constexpr uint32_t kFirst = 4, kMost = 64;
  [[gnu::noinline]] void* takeResized(uint32_t bytes) {
    void* p = want_ ? take() : nullptr;
    if (want_ == 0) {
      // A hook sees every block, so the block is its own.
      if (p) vessa::mem::release(p);
      return vessa::mem::allocate(bytes);
    }
    if (!p) return nullptr;
    void* sized = HeapReAlloc(vessa::mem::g_heap, 0, p, bytes);
    if (!sized) vessa::mem::release(p);
    return sized;
  }
  [[gnu::noinline]] void* refill() {
    next_ = count_ = 0;
    if (want_ == 0 || !heapRuns()) {
      want_ = 0;  // a hook sees every block: one at a time from here on
      return vessa::mem::allocate(size_);
    }
    count_ = (uint32_t)Platform_HeapAllocBatch(vessa::mem::g_heap, size_, items_, want_);
    if (want_ < kMost) want_ *= 2;
    if (count_ == 0) return vessa::mem::allocate(size_);
    next_ = 1;
    return items_[0];
  }
  void giveBack() {
    if (next_ == count_) return;
    for (uint32_t i = next_, j = count_ - 1; i < j; ++i, --j) std::swap(items_[i], items_[j]);
    Platform_HeapFreeBatch(vessa::mem::g_heap, items_ + next_, count_ - next_);
    next_ = count_ = 0;
  }

  void* items_[kMost];
  uint32_t next_ = 0, count_ = 0, want_ = kFirst;
  const uint32_t size_;
};

// Blocks freed by a walk over a tree, given to the heap a run at a time, in
// the order they were freed.
class [[gnu::visibility("hidden")]] FreeRun {
 public:
  FreeRun() : direct_(!heapRuns()) {}
  FreeRun(const FreeRun&) = delete;
  FreeRun& operator=(const FreeRun&) = delete;
  ~FreeRun() { flush(); }

  void add(void* block) {
    if (__builtin_expect(direct_, 0)) return vessa::mem::release(block);
    items_[count_++] = block;
    if (count_ == kMost) flush();
  }
  // A text record the tree held: freed with the rest when this was its last holder.
  void drop(vessa::str::Rec* r) {
    if (r && --r->refCount == 0) add(r);
  }
  void flush() {
    if (count_) Platform_HeapFreeBatch(vessa::mem::g_heap, items_, count_);
    count_ = 0;
  }

 private:
  static constexpr uint32_t kMost = 64;
  void* items_[kMost];
  uint32_t count_ = 0;
  const bool direct_;
};

}  // namespace vessa::xml
