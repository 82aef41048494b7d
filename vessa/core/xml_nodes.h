// How the model makes its nodes and their lists, written once for the model's
// exports and for the parser. A large document makes tens of thousands of
// nodes: the parser makes each in place rather than through an exported call,
// a list's create callback and the allocator's exported entry, which cost
// more than the making itself.
#pragma once
#include "vessa/core/mem_internal.h"
#include "vessa/core/strrec_internal.h"
#include "vessa/core/xml.h"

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

}  // namespace vessa::xml
