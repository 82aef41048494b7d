// The GDI handle table and the operations common to every object: lookup by
// type and generation, selection into DCs, deletion deferred while selected.
#include "gdi_internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::gdi {

namespace {

// A handle is (generation << 20) | slot: slot 0 is never used, so no handle is
// null, and a reused slot gets a new generation, so an old handle goes stale.
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;
constexpr uint32_t kGenMask = 0xFFF;

struct Slot {
  GdiObject* object = nullptr;
  uint32_t generation = 0;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots{1};
  std::vector<uint32_t> free;
};

Table& table() {
  static Table* t = new Table();
  return *t;
}

uint32_t handleValue(HGDIOBJ h) { return (uint32_t)(uintptr_t)h; }

// Caller holds the lock.
void destroyLocked(GdiObject* object) {
  Table& t = table();
  if (object->handle) {
    uint32_t v = handleValue(object->handle), slot = v & kMaxSlots;
    if (slot < t.slots.size() && t.slots[slot].object == object) {
      t.slots[slot].object = nullptr;
      t.free.push_back(slot);
    }
  }
  delete object;
}

}  // namespace

HGDIOBJ insert(GdiObject* object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  uint32_t slot;
  if (!t.free.empty()) {
    slot = t.free.back();
    t.free.pop_back();
  } else {
    if (t.slots.size() > kMaxSlots) {
      delete object;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slot = (uint32_t)t.slots.size();
    t.slots.emplace_back();
  }
  Slot& s = t.slots[slot];
  s.generation = (s.generation + 1) & kGenMask;
  if (s.generation == 0) s.generation = 1;
  s.object = object;
  object->handle = (HGDIOBJ)(uintptr_t)((s.generation << kSlotBits) | slot);
  return object->handle;
}

GdiObject* lookup(HGDIOBJ handle, DWORD type) {
  uintptr_t raw = (uintptr_t)handle;
  Table& t = table();
  if (raw != 0 && raw <= 0xFFFFFFFFu) {
    uint32_t v = (uint32_t)raw, slot = v & kMaxSlots, gen = v >> kSlotBits;
    std::lock_guard<std::mutex> g(t.lock);
    if (slot != 0 && slot < t.slots.size() && t.slots[slot].object && t.slots[slot].generation == gen) {
      GdiObject* o = t.slots[slot].object;
      if (type == 0 || o->type == type) return o;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

Dc* lookupDc(HDC dc) {
  GdiObject* o = lookup(dc, 0);
  if (o && (o->type == OBJ_DC || o->type == OBJ_MEMDC)) return static_cast<Dc*>(o);
  if (o) SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool retire(GdiObject* object) {
  GdiObject* now = nullptr;
  {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    uint32_t slot = handleValue(object->handle) & kMaxSlots;
    if (!object->handle || slot >= t.slots.size() || t.slots[slot].object != object) return false;
    // The handle dies now; the pixels stay for the DCs that still draw with them.
    t.slots[slot].object = nullptr;
    t.free.push_back(slot);
    object->handle = nullptr;
    if (object->selectCount > 0) object->deletePending = true;
    else now = object;
  }
  delete now;  // outside the lock: a DC's destructor deselects its objects
  return true;
}

void select(GdiObject* object) {
  std::lock_guard<std::mutex> g(table().lock);
  ++object->selectCount;
}

void deselect(GdiObject* object) {
  if (!object) return;
  std::lock_guard<std::mutex> g(table().lock);
  if (--object->selectCount == 0 && object->deletePending) destroyLocked(object);
}

// Stock objects live as long as the process.
BitmapObject* stockBitmap() {
  static BitmapObject* b = [] {
    auto* o = new BitmapObject();
    o->type = OBJ_BITMAP;
    o->stock = true;
    o->raster.width = o->raster.height = 1;
    o->raster.bpp = 1;
    o->raster.stride = 4;
    o->raster.mono = true;
    o->memory = std::calloc(1, 4);
    o->raster.bits = static_cast<uint8_t*>(o->memory);
    insert(o);
    return o;
  }();
  return b;
}

BrushObject* stockBrush(int index) {
  static BrushObject* brushes[6] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    const COLORREF colors[6] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                RGB(64, 64, 64), RGB(0, 0, 0), 0};
    for (int i = 0; i < 6; ++i) {
      auto* b = new BrushObject();
      b->type = OBJ_BRUSH;
      b->stock = true;
      b->color = colors[i];
      b->style = i == NULL_BRUSH ? BS_NULL : BS_SOLID;
      insert(b);
      brushes[i] = b;
    }
  });
  return index >= 0 && index < 6 ? brushes[index] : nullptr;
}

// A DC starts with a plain sans-serif face at 12 points of its resolution.
FontObject* stockFont() {
  static FontObject* f = [] {
    auto* o = new FontObject();
    o->type = OBJ_FONT;
    o->stock = true;
    o->log.lfWeight = FW_NORMAL;
    o->log.lfCharSet = DEFAULT_CHARSET;
    insert(o);
    return o;
  }();
  return f;
}

// Puts `object` into a DC's slot and returns the handle of the one it
// replaces (null for none); selecting the object already there changes nothing.
template <typename T> HGDIOBJ swapSelected(T*& slot, T* object, HGDIOBJ handle) {
  T* previous = slot;
  if (previous == object) return handle;
  HGDIOBJ previousHandle = previous ? previous->handle : nullptr;
  select(object);
  slot = object;
  deselect(previous);
  return previousHandle;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

HGDIOBJ GetStockObject(int index) {
  if (index == SYSTEM_FONT) return stockFont()->handle;
  BrushObject* b = stockBrush(index);
  if (!b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return b->handle;
}

BOOL DeleteObject(HGDIOBJ handle) {
  GdiObject* o = lookup(handle, 0);
  if (!o) return FALSE;
  if (o->type == OBJ_DC || o->type == OBJ_MEMDC) return fail(ERROR_INVALID_HANDLE);
  if (o->stock) return TRUE;
  if (!retire(o)) return fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ handle) {
  GdiObject* o = lookup(handle, 0);
  return o ? o->type : 0;
}

int GetObjectW(HGDIOBJ handle, int size, LPVOID out) {
  GdiObject* o = lookup(handle, 0);
  if (!o) return 0;
  if (o->type == OBJ_BITMAP) {
    auto* b = static_cast<BitmapObject*>(o);
    DIBSECTION ds = {};
    ds.dsBm.bmType = 0;
    ds.dsBm.bmWidth = b->raster.width;
    ds.dsBm.bmHeight = b->raster.height;
    ds.dsBm.bmPlanes = 1;
    ds.dsBm.bmBitsPixel = (WORD)b->raster.bpp;
    if (b->section) {
      ds.dsBm.bmWidthBytes = b->raster.stride;
      ds.dsBm.bmBits = b->raster.bits;
      ds.dsBmih = b->header;
      ds.dshSection = b->sectionHandle;
      ds.dsOffset = b->sectionOffset;
    } else {
      // Device-dependent rows are reported word-aligned, as the system does.
      ds.dsBm.bmWidthBytes = (LONG)((((int64_t)b->raster.width * b->raster.bpp + 15) >> 4) << 1);
    }
    int full = b->section && size >= (int)sizeof(DIBSECTION) ? (int)sizeof(DIBSECTION) : (int)sizeof(BITMAP);
    if (!out) return full;
    if (size <= 0) return fail(ERROR_INVALID_PARAMETER);
    int n = size < full ? size : full;
    std::memcpy(out, &ds, (size_t)n);
    return n;
  }
  if (o->type == OBJ_BRUSH) {
    auto* b = static_cast<BrushObject*>(o);
    LOGBRUSH lb = {b->style, b->color, 0};
    if (!out) return (int)sizeof lb;
    if (size <= 0) return fail(ERROR_INVALID_PARAMETER);
    int n = size < (int)sizeof lb ? size : (int)sizeof lb;
    std::memcpy(out, &lb, (size_t)n);
    return n;
  }
  if (o->type == OBJ_FONT) {
    const LOGFONTW& lf = static_cast<FontObject*>(o)->log;
    if (!out) return (int)sizeof lf;
    if (size <= 0) return fail(ERROR_INVALID_PARAMETER);
    int n = size < (int)sizeof lf ? size : (int)sizeof lf;
    std::memcpy(out, &lf, (size_t)n);
    return n;
  }
  return fail(ERROR_INVALID_HANDLE);
}

HGDIOBJ SelectObject(HDC dcHandle, HGDIOBJ handle) {
  Dc* dc = lookupDc(dcHandle);
  if (!dc) return nullptr;
  GdiObject* o = lookup(handle, 0);
  if (!o) return nullptr;
  if (o->type == OBJ_BITMAP) {
    // Bitmaps go into memory DCs only; one bitmap may sit in several of them so
    // that a colour table can be read while the picture is selected elsewhere.
    if (!dc->memory) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return swapSelected(dc->bitmap, static_cast<BitmapObject*>(o), handle);
  }
  if (o->type == OBJ_BRUSH) {
    return swapSelected(dc->brush, static_cast<BrushObject*>(o), handle);
  }
  if (o->type == OBJ_FONT) {
    return swapSelected(dc->font, static_cast<FontObject*>(o), handle);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dcHandle, UINT type) {
  Dc* dc = lookupDc(dcHandle);
  if (!dc) return nullptr;
  if (type == OBJ_BITMAP) return dc->bitmap ? dc->bitmap->handle : nullptr;
  if (type == OBJ_BRUSH) return dc->brush ? dc->brush->handle : nullptr;
  if (type == OBJ_FONT) return dc->font ? dc->font->handle : nullptr;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

}  // extern "C"
