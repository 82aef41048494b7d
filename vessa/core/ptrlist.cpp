// The doubly linked list of element pointers. Nodes come from the library heap,
// elements from the list's create callback; nothing here records errors.
#include "vessa/core/ptrlist.h"
#include "vessa/core/mem.h"

namespace {

using Node = PTRLIST_NODE_;

void setAt(PTRLIST_ITER_* it, PTRLIST_* list, Node* node) {
  it->list = list;
  if (node) {
    it->element = node->element;
    it->prev = node->prev;
    it->next = node->next;
  } else {
    it->element = nullptr;
    it->prev = nullptr;
    it->next = nullptr;
  }
}

// The node lying between the iterator's neighbours. Only an iterator that holds
// an element (one that stood on the only node, or on a node since erased) falls
// back to the head; the empty and the end states denote nothing.
Node* denoted(const PTRLIST_* list, const PTRLIST_ITER_* it) {
  if (it->prev) return it->prev->next;
  if (it->next) return it->next->prev;
  return it->element ? list->head : nullptr;
}

void linkBetween(PTRLIST_* list, Node* node, Node* prev, Node* next) {
  node->prev = prev;
  node->next = next;
  if (prev) prev->next = node;
  else list->head = node;
  if (next) next->prev = node;
  else list->tail = node;
}

void unlink(PTRLIST_* list, Node* node) {
  if (node->prev) node->prev->next = node->next;
  else list->head = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->tail = node->prev;
}

// A new node with a new element between prev and next; on no memory the list is
// left as it was and the out iterator is empty.
void insertBetween(PTRLIST_* list, Node* prev, Node* next, PTRLIST_ITER_* out) {
  Node* node = static_cast<Node*>(Mem_Alloc(sizeof(Node)));
  if (node) {
    node->element = list->create ? list->create() : nullptr;
    linkBetween(list, node, prev, next);
    ++list->count;
    list->sorted = 0;
  }
  if (out) setAt(out, list, node);
}

}  // namespace

extern "C" {

void PtrList_Clear(PTRLIST_* list) {
  Node* node = list->head;
  while (node) {
    Node* next = node->next;
    if (list->destroy) list->destroy(node->element);
    Mem_Free(node);
    node = next;
  }
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  list->sorted = 0;
}

void PtrList_PushFront(PTRLIST_* list, PTRLIST_ITER_* out) { insertBetween(list, nullptr, list->head, out); }

void PtrList_PushBack(PTRLIST_* list, PTRLIST_ITER_* out) { insertBetween(list, list->tail, nullptr, out); }

void PtrList_InsertBefore(PTRLIST_* list, const PTRLIST_ITER_* at, PTRLIST_ITER_* out) {
  Node* node = denoted(list, at);
  if (node) insertBetween(list, node->prev, node, out);
  else if (out) setAt(out, list, nullptr);
}

void PtrList_InsertAfter(PTRLIST_* list, const PTRLIST_ITER_* at, PTRLIST_ITER_* out) {
  Node* node = denoted(list, at);
  if (node) insertBetween(list, node, node->next, out);
  else if (out) setAt(out, list, nullptr);
}

void PtrList_First(PTRLIST_* list, PTRLIST_ITER_* out) { setAt(out, list, list->head); }

void PtrList_Last(PTRLIST_* list, PTRLIST_ITER_* out) { setAt(out, list, list->tail); }

void PtrList_Erase(PTRLIST_* list, const PTRLIST_ITER_* at) {
  Node* node = denoted(list, at);
  if (!node) return;
  unlink(list, node);
  if (list->destroy) list->destroy(node->element);
  Mem_Free(node);
  --list->count;
}

// Insertion by relinking: each node walks back past the nodes that compare
// greater than it, so equal elements keep their order.
void PtrList_Sort(PTRLIST_* list, CompareProc compare) {
  if (list->sorted) return;
  Node* node = list->head ? list->head->next : nullptr;
  while (node) {
    Node* following = node->next;
    Node* stop = node->prev;
    while (stop && compare(node->element, stop->element) < 0) stop = stop->prev;
    if (stop != node->prev) {
      unlink(list, node);
      linkBetween(list, node, stop, stop ? stop->next : list->head);
    }
    node = following;
  }
  list->sorted = 1;
}

uint8_t PtrList_Find(PTRLIST_* list, const void* key, CompareProc compare, PTRLIST_ITER_* out) {
  Node* node = list->head;
  while (node && compare(key, node->element) != 0) node = node->next;
  if (out) setAt(out, list, node);
  return node != nullptr;
}

void PtrList_Prev(PTRLIST_ITER_* it) {
  if (it->prev) {
    setAt(it, it->list, it->prev);
    return;
  }
  it->element = nullptr;
  it->prev = nullptr;
  it->next = it->list ? it->list->head : nullptr;
}

void PtrList_Next(PTRLIST_ITER_* it) {
  if (it->next) {
    setAt(it, it->list, it->next);
    return;
  }
  it->element = nullptr;
  it->prev = it->list ? it->list->tail : nullptr;
  it->next = nullptr;
}

}  // extern "C"
