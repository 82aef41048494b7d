// The session store: an id-ordered list of entries behind a reader/writer spin
// lock. Every text and value crosses the lock as a copy made on the calling
// thread's side of it, because handle reference counts are not atomic.
#include "vessa/net/http/session.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/mem.h"
#include "vessa/core/text.h"
#include "vessa/core/utf8str.h"

#include "platform/random.h"

#include <cstring>

namespace {

using namespace vessa::http;

const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int32_t kAlphabetSize = 62;

struct IdKey {
  const char* text;
  int32_t length;
};

int32_t compareId(const void* key, const void* element) {
  auto* k = (const IdKey*)key;
  UTF8STR_* id = ((const SESSIONENTRY_*)element)->id;
  return CText_Compare(k->text, k->length, textOf(id), lengthOf(id));
}

void* newEntry() {
  auto* e = (SESSIONENTRY_*)Mem_Alloc(sizeof(SESSIONENTRY_));
  return e ? Session_EntryInit(e) : nullptr;
}

void freeEntry(void* element) {
  if (!element) return;
  Session_EntryClear((SESSIONENTRY_*)element);
  Mem_Free(element);
}

DATETIME_ now() { return DateTime_Now(0); }
DATETIME_ defaultExpiry() { return DateTime_AddTime(now(), 1, 0, 0, 0); }
bool expired(const SESSIONENTRY_* e, DATETIME_ at) { return DateTime_Compare(at, e->expiry) > 0; }

SESSIONENTRY_* find(SESSIONSTORE_* s, const char* id, int32_t length) {
  IdKey key{id ? id : "", measure(id, length)};
  int32_t i = Array_Find(&s->sessions, &key, compareId);
  return i < 0 ? nullptr : (SESSIONENTRY_*)s->sessions.items[i];
}

// A live (not expired) entry, or null.
SESSIONENTRY_* findLive(SESSIONSTORE_* s, const char* id, int32_t length) {
  SESSIONENTRY_* e = find(s, id, length);
  return e && !expired(e, now()) ? e : nullptr;
}

bool lockShared(SESSIONSTORE_* s) { return SyncLock_LockSharedTimeout(&s->lock, SESSION_LOCK_WAIT) != 0; }
bool lockExclusive(SESSIONSTORE_* s) { return SyncLock_LockExclusiveTimeout(&s->lock, SESSION_LOCK_WAIT) != 0; }

// Ids come from the kernel's generator: they are the only secret a session
// has. Bytes at or above 248 are drawn again so every character is as likely.
bool drawId(char* id) {
  int32_t filled = 0;
  unsigned char bytes[64];
  while (filled < SESSION_ID_LENGTH) {
    if (!Platform_Random(bytes, sizeof(bytes))) return false;
    for (size_t i = 0; i < sizeof(bytes) && filled < SESSION_ID_LENGTH; ++i)
      if (bytes[i] < 248) id[filled++] = kAlphabet[bytes[i] % kAlphabetSize];
  }
  id[SESSION_ID_LENGTH] = 0;
  return true;
}

// The attribute's index in a live entry's map, or -1. The map's sorted flag is
// always set, so the lookup never reorders it (readers share the lock).
int32_t attrIndex(SESSIONENTRY_* e, UTF8STR_* const* key) { return Value_MapIndexOf(&e->attributes, key); }

}  // namespace

extern "C" {

SESSIONENTRY_* Session_EntryInit(SESSIONENTRY_* e) {
  e->id = nullptr;
  e->data = nullptr;
  e->expiry = 0;
  Value_MapInit(&e->attributes);
  return e;
}

void Session_EntryClear(SESSIONENTRY_* e) {
  Utf8Str_Release(&e->id);
  Utf8Str_Release(&e->data);
  e->id = e->data = nullptr;
  Array_Destroy(&e->attributes);
}

void Session_StoreInit(SESSIONSTORE_* s) {
  Array_Init(&s->sessions, newEntry, freeEntry);
  s->sessions.sorted = 1;
  SyncLock_Init(&s->lock);
}

void Session_StoreDestroy(SESSIONSTORE_* s) {
  SyncLock_Destroy(&s->lock);
  Array_Destroy(&s->sessions);
}

void Session_Create(SESSIONSTORE_* s, const char* data, int32_t dataLength, DATETIME_ expiry, UTF8STR_** out) {
  if (expiry == 0) expiry = defaultExpiry();
  Utf8Str_Release(out);
  *out = nullptr;
  if (!lockExclusive(s)) return;

  ARRAY_* list = &s->sessions;
  DATETIME_ at = now();
  int32_t kept = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    auto* e = (SESSIONENTRY_*)list->items[i];
    if (DateTime_Compare(e->expiry, at) < 0)
      freeEntry(e);
    else
      list->items[kept++] = e;
  }
  list->count = kept;

  char id[SESSION_ID_LENGTH + 1];
  do {
    if (!drawId(id)) {
      SyncLock_UnlockExclusive(&s->lock);
      return;
    }
  } while (find(s, id, SESSION_ID_LENGTH));
  list->sorted = 1;
  IdKey key{id, SESSION_ID_LENGTH};
  int32_t at_ = Array_Insert(list, Array_FindInsertPos(list, &key, compareId));
  if (at_ < 0) {
    SyncLock_UnlockExclusive(&s->lock);
    return;
  }
  auto* e = (SESSIONENTRY_*)list->items[at_];
  Utf8Str_AssignUtf8(&e->id, id, SESSION_ID_LENGTH);
  if (data) Utf8Str_AssignUtf8(&e->data, data, measure(data, dataLength));
  e->expiry = expiry;
  list->sorted = 1;
  SyncLock_UnlockExclusive(&s->lock);
  Utf8Str_AssignUtf8(out, id, SESSION_ID_LENGTH);
}

void Session_Remove(SESSIONSTORE_* s, const char* id, int32_t length) {
  if (!lockExclusive(s)) return;
  IdKey key{id ? id : "", measure(id, length)};
  int32_t i = Array_Find(&s->sessions, &key, compareId);
  if (i >= 0) Array_Delete(&s->sessions, i);
  SyncLock_UnlockExclusive(&s->lock);
}

void Session_RemoveAll(SESSIONSTORE_* s) {
  if (!lockExclusive(s)) return;
  Array_Clear(&s->sessions);
  SyncLock_UnlockExclusive(&s->lock);
}

uint8_t Session_Exists(SESSIONSTORE_* s, const char* id, int32_t length) {
  if (!lockShared(s)) return 0;
  bool found = find(s, id, length) != nullptr;
  SyncLock_UnlockShared(&s->lock);
  return found ? 1 : 0;
}

void Session_GetData(SESSIONSTORE_* s, const char* id, int32_t length, UTF8STR_** data) {
  Utf8Str_Release(data);
  *data = nullptr;
  if (!lockShared(s)) return;
  SESSIONENTRY_* e = find(s, id, length);
  if (e && lengthOf(e->data) > 0) Utf8Str_AssignUtf8(data, textOf(e->data), lengthOf(e->data));
  SyncLock_UnlockShared(&s->lock);
}

void Session_SetData(SESSIONSTORE_* s, const char* id, int32_t length, UTF8STR_* const* data) {
  // The copy is made here, on the caller's side; the entry takes it whole.
  UTF8STR_* copy = nullptr;
  if (data && *data) Utf8Str_AssignUtf8(&copy, textOf(*data), lengthOf(*data));
  if (lockExclusive(s)) {
    if (SESSIONENTRY_* e = find(s, id, length)) Utf8Str_Swap(&e->data, &copy);
    SyncLock_UnlockExclusive(&s->lock);
  }
  Utf8Str_Release(&copy);
}

DATETIME_ Session_GetExpiry(SESSIONSTORE_* s, const char* id, int32_t length) {
  if (!lockShared(s)) return 0;
  SESSIONENTRY_* e = findLive(s, id, length);
  DATETIME_ result = e ? e->expiry : 0;
  SyncLock_UnlockShared(&s->lock);
  return result;
}

void Session_SetExpiry(SESSIONSTORE_* s, const char* id, int32_t length, DATETIME_ expiry) {
  if (expiry == 0) expiry = defaultExpiry();
  if (!lockExclusive(s)) return;
  if (SESSIONENTRY_* e = findLive(s, id, length)) e->expiry = expiry;
  SyncLock_UnlockExclusive(&s->lock);
}

uint8_t Session_IsAttrEmpty(SESSIONSTORE_* s, const char* id, int32_t length, const char* key, int32_t keyLength) {
  UTF8STR_* k = nullptr;
  Utf8Str_AssignUtf8(&k, key, measure(key, keyLength));
  bool empty = true;
  if (lockShared(s)) {
    if (SESSIONENTRY_* e = findLive(s, id, length)) {
      int32_t i = attrIndex(e, &k);
      if (i >= 0) empty = Value_MapEntryAt(&e->attributes, i)->value.tag == 0;
    }
    SyncLock_UnlockShared(&s->lock);
  }
  Utf8Str_Release(&k);
  return empty ? 1 : 0;
}

void Session_GetAttr(SESSIONSTORE_* s, const char* id, int32_t length, const char* key, int32_t keyLength,
                     VALUE_* value) {
  Value_Reset(value);
  UTF8STR_* k = nullptr;
  Utf8Str_AssignUtf8(&k, key, measure(key, keyLength));
  if (lockShared(s)) {
    if (SESSIONENTRY_* e = findLive(s, id, length)) {
      int32_t i = attrIndex(e, &k);
      if (i >= 0) Value_Clone(value, &Value_MapEntryAt(&e->attributes, i)->value);
    }
    SyncLock_UnlockShared(&s->lock);
  }
  Utf8Str_Release(&k);
}

void Session_SetAttr(SESSIONSTORE_* s, const char* id, int32_t length, const char* key, int32_t keyLength,
                     const VALUE_* value) {
  UTF8STR_* k = nullptr;
  Utf8Str_AssignUtf8(&k, key, measure(key, keyLength));
  // The deep copy is made before the lock, from the caller's own value.
  VALUE_ copy;
  Value_Init(&copy);
  if (value) Value_Clone(&copy, value);
  if (lockExclusive(s)) {
    if (SESSIONENTRY_* e = findLive(s, id, length)) {
      int32_t i = attrIndex(e, &k);
      ValueMapEntry* slot = i >= 0 ? Value_MapEntryAt(&e->attributes, i) : Value_MapInsert(&e->attributes, &k);
      if (slot && value != &slot->value) {
        Value_Clear(&slot->value);
        Value_InitMove(&slot->value, &copy);
      }
    }
    SyncLock_UnlockExclusive(&s->lock);
  }
  Value_Clear(&copy);
  Utf8Str_Release(&k);
}

void Session_RemoveAttr(SESSIONSTORE_* s, const char* id, int32_t length, const char* key, int32_t keyLength) {
  UTF8STR_* k = nullptr;
  Utf8Str_AssignUtf8(&k, key, measure(key, keyLength));
  if (lockExclusive(s)) {
    if (SESSIONENTRY_* e = find(s, id, length)) {
      int32_t i = attrIndex(e, &k);
      if (i >= 0) Array_Delete(&e->attributes, i);
    }
    SyncLock_UnlockExclusive(&s->lock);
  }
  Utf8Str_Release(&k);
}

void HttpServer_StartSession(SESSIONSTORE_* s, COOKIELIST_* cookies, const char* data, UTF8STR_** id) {
  Session_Create(s, data, -1, DateTime_AddTime(now(), 0, 60, 0, 0), id);
  HttpCookie_Set(cookies, "ssid", 4, textOf(*id), lengthOf(*id));
}

void HttpServer_CheckSession(SESSIONSTORE_* s, const NAMEVALUELIST_* requestCookies, COOKIELIST_* cookies,
                             const char* data, UTF8STR_** id) {
  HttpParams_Get(requestCookies, "ssid", 4, id);
  if (lengthOf(*id) == 0) return;

  // An expired session no longer proves anything, purged or not.
  bool found = false;
  UTF8STR_* stored = nullptr;
  if (lockShared(s)) {
    if (SESSIONENTRY_* e = findLive(s, textOf(*id), lengthOf(*id))) {
      found = true;
      Utf8Str_AssignUtf8(&stored, textOf(e->data), lengthOf(e->data));
    }
    SyncLock_UnlockShared(&s->lock);
  }
  int32_t given = measure(data, -1);
  bool valid = found && lengthOf(stored) == given &&
               std::memcmp(textOf(stored), data ? data : "", (size_t)given) == 0;
  Utf8Str_Release(&stored);
  if (!valid) {
    Utf8Str_Release(id);
    *id = nullptr;
    HttpCookie_Expire(cookies, "ssid", 4);
    return;
  }
  DATETIME_ until = DateTime_AddTime(now(), 0, 60, 0, 0);
  if (until == 0) until = defaultExpiry();
  if (lockExclusive(s)) {
    if (SESSIONENTRY_* e = findLive(s, textOf(*id), lengthOf(*id))) e->expiry = until;
    SyncLock_UnlockExclusive(&s->lock);
  }
}

void HttpServer_EndSession(SESSIONSTORE_* s, COOKIELIST_* cookies, UTF8STR_** id) {
  if (lockExclusive(s)) {
    IdKey key{textOf(*id), lengthOf(*id)};
    int32_t i = Array_Find(&s->sessions, &key, compareId);
    if (i >= 0) Array_Delete(&s->sessions, i);
    SyncLock_UnlockExclusive(&s->lock);
  }
  HttpCookie_Expire(cookies, "ssid", 4);
  Utf8Str_Release(id);
  *id = nullptr;
}

}  // extern "C"
