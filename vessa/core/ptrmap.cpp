// The paged sorted map and set, written once over the entry kind: a map entry
// is a (key, value) pair, a set entry one value that is also its key. Pages of
// 32 entries bound every insertion or removal to one page's entries and a range
// of page pointers; lookups are a search over the pages' first keys and one
// inside a page. Only a failed allocation touches the error record.
#include "vessa/core/ptrmap.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"

#include <cstring>

namespace {

constexpr int32_t kPage = PTRMAP_PAGE_SIZE;

struct MapKind {
  using Container = PTRMAP_;
  using Page = PTRMAP_PAGE_;
  using Entry = PTRMAP_PAIR_;
  using Iter = PTRMAP_ITER_;
  static Entry* entries(Page* p) { return p->pairs; }
  static void* keyOf(const Entry& e) { return e.key; }
  static void make(Container* c, Entry& e) {
    e.key = c->keyCreate ? c->keyCreate() : nullptr;
    e.value = c->valueCreate ? c->valueCreate() : nullptr;
  }
  static void unmake(Container* c, Entry& e) {
    if (c->keyDestroy) c->keyDestroy(e.key);
    if (c->valueDestroy) c->valueDestroy(e.value);
  }
  static void*& iterKey(Iter* it) { return it->key; }
  static Container*& owner(Iter* it) { return it->map; }
  static void load(Iter* it, const Entry& e) {
    it->key = e.key;
    it->value = e.value;
  }
  static void clearValue(Iter* it) { it->value = nullptr; }
};

struct SetKind {
  using Container = PTRSET_;
  using Page = PTRSET_PAGE_;
  using Entry = void*;
  using Iter = PTRSET_ITER_;
  static Entry* entries(Page* p) { return p->values; }
  static void* keyOf(const Entry& e) { return e; }
  static void make(Container* c, Entry& e) { e = c->create ? c->create() : nullptr; }
  static void unmake(Container* c, Entry& e) {
    if (c->destroy) c->destroy(e);
  }
  static void*& iterKey(Iter* it) { return it->value; }
  static Container*& owner(Iter* it) { return it->set; }
  static void load(Iter* it, const Entry& e) { it->value = e; }
  static void clearValue(Iter*) {}
};

struct Pos {
  int32_t page, slot;
};

template <class K> struct Paged {
  using C = typename K::Container;
  using Page = typename K::Page;
  using Entry = typename K::Entry;
  using Iter = typename K::Iter;

  static void* keyAt(const C* c, int32_t p, int32_t s) { return K::keyOf(K::entries(c->pages[p])[s]); }

  // The last page whose first key is not above the key (an equal one ends the
  // search at once), or -1 when the key is below every page or there are none.
  static int32_t pageSearch(const C* c, const void* key) {
    int32_t low = 0, high = c->pageCount - 1;
    while (low <= high) {
      int32_t middle = low + (high - low) / 2;
      int32_t r = c->compare(key, keyAt(c, middle, 0));
      if (r == 0) return middle;
      if (r < 0) high = middle - 1;
      else low = middle + 1;
    }
    return high;
  }

  // The slot of an equal key, or -(slot + 1) for the slot the key would take.
  static int32_t slotSearch(const C* c, int32_t p, const void* key) {
    Page* page = c->pages[p];
    int32_t low = 0, high = page->count - 1;
    while (low <= high) {
      int32_t middle = low + (high - low) / 2;
      int32_t r = c->compare(key, K::keyOf(K::entries(page)[middle]));
      if (r == 0) return middle;
      if (r < 0) high = middle - 1;
      else low = middle + 1;
    }
    return -(low + 1);
  }

  // The first entry equal to the key, walking back over equal neighbours; in a
  // run spanning pages the slot found in an earlier page is taken as it is.
  static bool firstEqual(const C* c, const void* key, Pos* out) {
    int32_t p = pageSearch(c, key);
    if (p < 0) return false;
    int32_t s = slotSearch(c, p, key);
    if (s < 0) return false;
    while (s > 0 && c->compare(key, keyAt(c, p, s - 1)) == 0) --s;
    while (p > 0 && s == 0) {
      int32_t found = slotSearch(c, p - 1, key);
      if (found < 0) break;
      --p;
      s = found;
    }
    *out = {p, s};
    return true;
  }

  static bool full(const C* c, int32_t p) { return c->pages[p]->count >= kPage; }

  // Room for one more page pointer: below 128 slots the array doubles (from 8),
  // beyond it grows by 128. On failure the map keeps everything it had.
  static bool reservePage(C* c) {
    if (c->pageCount < c->pageCapacity) return true;
    int64_t capacity = c->pageCapacity < 128 ? (c->pageCapacity ? c->pageCapacity * 2 : 8) : c->pageCapacity + 128;
    if (capacity > INT32_MAX || capacity * (int64_t)sizeof(Page*) > UINT32_MAX) return false;
    void* block = Mem_Realloc(c->pages, (uint32_t)(capacity * (int64_t)sizeof(Page*)));
    if (!block) return false;
    c->pages = static_cast<Page**>(block);
    c->pageCapacity = (int32_t)capacity;
    vessa::err::clear();
    return true;
  }

  static void insertPage(C* c, int32_t at, Page* page) {
    page->count = 0;
    std::memmove(c->pages + at + 1, c->pages + at, (size_t)(c->pageCount - at) * sizeof(Page*));
    c->pages[at] = page;
    ++c->pageCount;
  }

  static void setEmpty(Iter* it) {
    K::iterKey(it) = nullptr;
    K::clearValue(it);
    it->page = -1;
    it->slot = -1;
  }

  static void setAt(Iter* it, const C* c, int32_t p, int32_t s) {
    K::load(it, K::entries(c->pages[p])[s]);
    it->page = p;
    it->slot = s;
  }

  static void insert(C* c, const void* key, bool duplicates, Iter* out) {
    int32_t p, s, newPageAt = -1;
    int32_t found = -1;
    p = pageSearch(c, key);
    if (p < 0) {
      p = 0;
      s = 0;
      if (c->pageCount == 0 || full(c, 0)) newPageAt = 0;
    } else {
      found = slotSearch(c, p, key);
      if (found >= 0) {
        if (!duplicates) {
          if (out) {
            K::owner(out) = c;
            setAt(out, c, p, found);
          }
          return;
        }
        // Behind every equal key: the first greater entry, or past the last page.
        int32_t q = p, t = found + 1;
        for (;;) {
          if (t >= c->pages[q]->count) {
            if (++q >= c->pageCount) break;
            t = 0;
          }
          if (c->compare(key, keyAt(c, q, t)) < 0) break;
          ++t;
        }
        p = q;
        s = q >= c->pageCount ? 0 : t;
      } else {
        s = -(found + 1);
        if (s == kPage) {
          ++p;
          s = 0;
          if (p >= c->pageCount || full(c, p)) newPageAt = p;
        }
      }
    }
    if (newPageAt < 0 && s == 0 && p > 0 && !full(c, p - 1)) {
      --p;
      s = c->pages[p]->count;
    }
    bool spill = false;
    if (newPageAt < 0) {
      if (p == c->pageCount) {
        newPageAt = p;
      } else if (full(c, p)) {
        spill = true;
        if (p + 1 >= c->pageCount || full(c, p + 1)) newPageAt = p + 1;
      }
    }
    // Everything that can fail happens before the map changes.
    if (newPageAt >= 0) {
      Page* page = reservePage(c) ? static_cast<Page*>(Mem_Alloc(sizeof(Page))) : nullptr;
      if (!page) {
        vessa::err::lib(vessa::kMsgNoMemory);
        if (out) {
          K::owner(out) = c;
          setEmpty(out);
        }
        return;
      }
      insertPage(c, newPageAt, page);
    }
    if (spill) {
      Page* from = c->pages[p];
      Page* to = c->pages[p + 1];
      Entry* e = K::entries(to);
      std::memmove(e + 1, e, (size_t)to->count * sizeof(Entry));
      e[0] = K::entries(from)[kPage - 1];
      ++to->count;
      --from->count;
    }
    Page* page = c->pages[p];
    Entry* e = K::entries(page);
    std::memmove(e + s + 1, e + s, (size_t)(page->count - s) * sizeof(Entry));
    ++page->count;
    ++c->total;
    K::make(c, e[s]);
    if (out) {
      K::owner(out) = c;
      setAt(out, c, p, s);
    }
  }

  static void removeAt(C* c, int32_t p, int32_t s) {
    Page* page = c->pages[p];
    Entry* e = K::entries(page);
    K::unmake(c, e[s]);
    std::memmove(e + s, e + s + 1, (size_t)(page->count - s - 1) * sizeof(Entry));
    --page->count;
    --c->total;
    if (page->count == 0) {
      Mem_Free(page);
      std::memmove(c->pages + p, c->pages + p + 1, (size_t)(c->pageCount - p - 1) * sizeof(Page*));
      --c->pageCount;
    }
  }

  static void erase(C* c, const void* key, bool all) {
    Pos at;
    if (!firstEqual(c, key, &at)) return;
    removeAt(c, at.page, at.slot);
    if (!all) return;
    int32_t p = at.page, s = at.slot;
    while (p < c->pageCount) {
      if (s >= c->pages[p]->count) {
        ++p;
        s = 0;
        continue;
      }
      if (c->compare(key, keyAt(c, p, s)) != 0) break;
      removeAt(c, p, s);
    }
  }

  static bool denotes(const C* c, const Iter* it) {
    return K::iterKey(const_cast<Iter*>(it)) && it->page >= 0 && it->slot >= 0 && it->page < c->pageCount &&
           it->slot < c->pages[it->page]->count;
  }

  static void eraseAt(C* c, const Iter* it) {
    if (denotes(c, it)) removeAt(c, it->page, it->slot);
  }

  static bool find(C* c, const void* key, Iter* out) {
    Pos at;
    bool found = firstEqual(c, key, &at);
    if (out) {
      if (found) {
        K::owner(out) = c;
        setAt(out, c, at.page, at.slot);
      } else {
        setEmpty(out);
      }
    }
    return found;
  }

  static int32_t count(C* c, const void* key) {
    Pos at;
    if (!firstEqual(c, key, &at)) return 0;
    Iter it{};
    K::owner(&it) = c;
    setAt(&it, c, at.page, at.slot);
    int32_t n = 0;
    while (K::iterKey(&it) && it.slot >= 0 && c->compare(K::iterKey(&it), key) == 0) {
      ++n;
      next(&it);
    }
    return n;
  }

  static void first(C* c, Iter* out) {
    K::owner(out) = c;
    if (c->total == 0 || c->pageCount == 0) setEmpty(out);
    else setAt(out, c, 0, 0);
  }

  static void last(C* c, Iter* out) {
    K::owner(out) = c;
    if (c->total == 0 || c->pageCount == 0) {
      setEmpty(out);
    } else {
      int32_t p = c->pageCount - 1;
      setAt(out, c, p, c->pages[p]->count - 1);
    }
  }

  // Iterators are positions: one left over from before a change is checked
  // against the present pages and never read outside them.
  static void next(Iter* it) {
    C* c = K::owner(it);
    if (!c) return;
    if (!K::iterKey(it)) {
      if (it->page == -1 && it->slot == 0) {  // before the first entry
        if (c->pageCount > 0) setAt(it, c, 0, 0);
        else setEmpty(it);
      }
      return;
    }
    if (it->page < 0 || it->slot < 0) return;
    int32_t p = it->page, s = it->slot + 1;
    while (p < c->pageCount && s >= c->pages[p]->count) {
      ++p;
      s = 0;
    }
    if (p < c->pageCount) {
      setAt(it, c, p, s);
    } else {
      K::iterKey(it) = nullptr;
      it->page = it->page < c->pageCount ? it->page : c->pageCount - 1;
      it->slot = -1;
    }
  }

  static void prev(Iter* it) {
    C* c = K::owner(it);
    if (!c) return;
    if (!K::iterKey(it)) {
      if (it->slot == -1 && it->page >= 0) {  // after the last entry
        if (c->pageCount > 0) {
          int32_t p = c->pageCount - 1;
          setAt(it, c, p, c->pages[p]->count - 1);
        } else {
          setEmpty(it);
        }
      }
      return;
    }
    if (it->page < 0 || it->slot < 0) return;
    if (it->page >= c->pageCount) {
      if (c->pageCount > 0) {
        int32_t p = c->pageCount - 1;
        setAt(it, c, p, c->pages[p]->count - 1);
      } else {
        setEmpty(it);
      }
      return;
    }
    int32_t p = it->page, count = c->pages[p]->count;
    int32_t s = (it->slot < count ? it->slot : count) - 1;
    if (s >= 0) {
      setAt(it, c, p, s);
    } else if (p > 0) {
      setAt(it, c, p - 1, c->pages[p - 1]->count - 1);
    } else {
      K::iterKey(it) = nullptr;
      it->page = -1;
      it->slot = 0;
    }
  }

  static void clear(C* c) {
    for (int32_t p = 0; p < c->pageCount; ++p) {
      Page* page = c->pages[p];
      Entry* e = K::entries(page);
      for (int32_t s = 0; s < page->count; ++s) K::unmake(c, e[s]);
      Mem_Free(page);
    }
    c->pageCount = 0;
    c->total = 0;
  }

  static void destroy(C* c) {
    clear(c);
    Mem_Free(c->pages);
    c->pages = nullptr;
    c->pageCapacity = 0;
  }

  static void initMove(C* target, C* source) {
    if (target == source) return;
    *target = *source;
    source->pages = nullptr;
    source->pageCapacity = 0;
    source->pageCount = 0;
    source->total = 0;
  }
};

using Map = Paged<MapKind>;
using Set = Paged<SetKind>;

}  // namespace

extern "C" {

void PtrMap_Init(PTRMAP_* map, ArrayElemCtorProc keyCreate, ArrayElemDtorProc keyDestroy,
                 ArrayElemCtorProc valueCreate, ArrayElemDtorProc valueDestroy, CompareProc compare) {
  map->pages = nullptr;
  map->pageCapacity = 0;
  map->pageCount = 0;
  map->total = 0;
  map->keyCreate = keyCreate;
  map->keyDestroy = keyDestroy;
  map->valueCreate = valueCreate;
  map->valueDestroy = valueDestroy;
  map->compare = compare;
}
void PtrMap_InitMove(PTRMAP_* target, PTRMAP_* source) { Map::initMove(target, source); }
void PtrMap_Destroy(PTRMAP_* map) { Map::destroy(map); }
void PtrMap_Clear(PTRMAP_* map) { Map::clear(map); }
void PtrMap_Insert(PTRMAP_* map, const void* key, uint8_t duplicates, PTRMAP_ITER_* out) {
  Map::insert(map, key, duplicates != 0, out);
}
void PtrMap_Erase(PTRMAP_* map, const void* key, uint8_t all) { Map::erase(map, key, all != 0); }
void PtrMap_First(PTRMAP_* map, PTRMAP_ITER_* out) { Map::first(map, out); }
void PtrMap_Last(PTRMAP_* map, PTRMAP_ITER_* out) { Map::last(map, out); }
void PtrMap_EraseAt(PTRMAP_* map, const PTRMAP_ITER_* it) { Map::eraseAt(map, it); }
uint8_t PtrMap_Find(PTRMAP_* map, const void* key, PTRMAP_ITER_* out) { return Map::find(map, key, out); }
int32_t PtrMap_Count(PTRMAP_* map, const void* key) { return Map::count(map, key); }
void PtrMap_Prev(PTRMAP_ITER_* it) { Map::prev(it); }
void PtrMap_Next(PTRMAP_ITER_* it) { Map::next(it); }

void PtrSet_Init(PTRSET_* set, ArrayElemCtorProc create, ArrayElemDtorProc destroy, CompareProc compare) {
  set->pages = nullptr;
  set->pageCapacity = 0;
  set->pageCount = 0;
  set->total = 0;
  set->create = create;
  set->destroy = destroy;
  set->compare = compare;
}
void PtrSet_InitMove(PTRSET_* target, PTRSET_* source) { Set::initMove(target, source); }
void PtrSet_Destroy(PTRSET_* set) { Set::destroy(set); }
void PtrSet_Clear(PTRSET_* set) { Set::clear(set); }
void PtrSet_Insert(PTRSET_* set, const void* value, uint8_t duplicates, PTRSET_ITER_* out) {
  Set::insert(set, value, duplicates != 0, out);
}
void PtrSet_Erase(PTRSET_* set, const void* value, uint8_t all) { Set::erase(set, value, all != 0); }
void PtrSet_First(PTRSET_* set, PTRSET_ITER_* out) { Set::first(set, out); }
void PtrSet_Last(PTRSET_* set, PTRSET_ITER_* out) { Set::last(set, out); }
void PtrSet_EraseAt(PTRSET_* set, const PTRSET_ITER_* it) { Set::eraseAt(set, it); }
uint8_t PtrSet_Find(PTRSET_* set, const void* value, PTRSET_ITER_* out) { return Set::find(set, value, out); }
int32_t PtrSet_Count(PTRSET_* set, const void* value) { return Set::count(set, value); }
void PtrSet_Prev(PTRSET_ITER_* it) { Set::prev(it); }
void PtrSet_Next(PTRSET_ITER_* it) { Set::next(it); }

}  // extern "C"
