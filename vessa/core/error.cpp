// The per-thread error record every exported operation reports through, and
// the exports that read and set it. The record lives on the process heap,
// never behind the allocator hooks, so a host's hooks can fail or log without
// the error path depending on them.
#include "vessa/core/error.h"
#include "vessa/core/startup_internal.h"

#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/thread.h"

namespace {

struct ErrorInfo {
  int32_t code;
  char16_t* message;
  int32_t appCode;
  char16_t* appMessage;
};

DWORD g_errorSlot = TLS_OUT_OF_INDEXES;
bool g_slotHeld = false;
HANDLE g_processHeap = nullptr;
char16_t g_emptyText = 0;

ErrorInfo* currentRecord() {
  return g_slotHeld ? static_cast<ErrorInfo*>(TlsGetValue(g_errorSlot)) : nullptr;
}

// A slot's text, or an empty one where the slot holds none: the getters never
// return null.
const char16_t* textOrEmpty(const char16_t* message) {
  if (message) return message;
  g_emptyText = 0;
  return &g_emptyText;
}

void freeRecord(ErrorInfo* rec) {
  HANDLE heap = GetProcessHeap();
  if (rec->message) HeapFree(heap, 0, rec->message);
  if (rec->appMessage) HeapFree(heap, 0, rec->appMessage);
  HeapFree(heap, 0, rec);
}

// Thread detach: the system hands us the ending thread's record.
void threadDetach(void* value) {
  if (value) freeRecord(static_cast<ErrorInfo*>(value));
}

// Sets one code/message pair of the record; `which` selects library or application.
void setPair(bool app, int32_t code, const char16_t* text, int32_t length) {
  if (!g_slotHeld) return;
  // getters must not create the record, so the last-error slot must survive TlsGetValue
  DWORD saved = GetLastError();
  ErrorInfo* rec = currentRecord();
  if (!rec) {
    if (!g_processHeap) g_processHeap = GetProcessHeap();
    rec = static_cast<ErrorInfo*>(HeapAlloc(g_processHeap, HEAP_ZERO_MEMORY, sizeof(ErrorInfo)));
    if (!rec || !TlsSetValue(g_errorSlot, rec)) {
      if (rec) HeapFree(g_processHeap, 0, rec);
      SetLastError(saved);
      return;
    }
  }
  char16_t* copy = nullptr;
  if (text && length != 0) {
    size_t n;
    if (length < 0) {
      n = 0;
      while (text[n]) ++n;
    } else {
      n = (size_t)length;
    }
    copy = static_cast<char16_t*>(HeapAlloc(g_processHeap, HEAP_ZERO_MEMORY, (n + 1) * sizeof(char16_t)));
    if (copy) {
      for (size_t i = 0; i < n; ++i) copy[i] = text[i];
      copy[n] = 0;
    }
  }
  // the copy is made before the old text goes: the caller may pass our own message
  char16_t*& slot = app ? rec->appMessage : rec->message;
  (app ? rec->appCode : rec->code) = code;
  if (slot) HeapFree(g_processHeap, 0, slot);
  slot = copy;
  SetLastError(saved);
}

}  // namespace

namespace vessa::startup {

void openErrorRecords() {
  if (g_slotHeld) return;
  g_errorSlot = TlsAllocEx(threadDetach);
  g_slotHeld = g_errorSlot != TLS_OUT_OF_INDEXES;
}

void freeThreadErrorRecord() {
  ErrorInfo* rec = currentRecord();
  if (rec) {
    TlsSetValue(g_errorSlot, nullptr);
    freeRecord(rec);
  }
}

void closeErrorRecords() {
  if (!g_slotHeld) return;
  // The unloading thread's record would be unreachable once the slot goes.
  freeThreadErrorRecord();
  TlsFree(g_errorSlot);
  g_slotHeld = false;
}

}  // namespace vessa::startup

extern "C" {

int32_t Err_GetCode(void) {
  ErrorInfo* rec = currentRecord();
  return rec ? rec->code : 0;
}

const char16_t* Err_GetMessage(void) {
  ErrorInfo* rec = currentRecord();
  return textOrEmpty(rec ? rec->message : nullptr);
}

void Err_Set(int32_t code, const char16_t* text, int32_t length) { setPair(false, code, text, length); }

void Err_SetFromLastError(void) {
  DWORD code = GetLastError();
  char16_t* buffer = nullptr;
  DWORD count = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                               0x400, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (count == 0) {
    Err_Set((int32_t)code, u"Unknown OS Error.", -1);
  } else {
    Err_Set((int32_t)code, buffer, (int32_t)count);
  }
  if (buffer) LocalFree(buffer);
  SetLastError(code);
}

int32_t Err_GetAppCode(void) {
  ErrorInfo* rec = currentRecord();
  return rec ? rec->appCode : 0;
}

const char16_t* Err_GetAppMessage(void) {
  ErrorInfo* rec = currentRecord();
  return textOrEmpty(rec ? rec->appMessage : nullptr);
}

void Err_SetApp(int32_t code, const char16_t* text, int32_t length) { setPair(true, code, text, length); }

}  // extern "C"
