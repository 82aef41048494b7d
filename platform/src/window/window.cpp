// Window registrations and the message calls: the process's own windows in a
// table, every window of the user as a record in the runtime folder.
#include "window_internal.h"

#include "platform/utf.h"
#include "platform/errors.h"
#include "platform/thread.h"
#include "runtime.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::win {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<DWORD, LocalWindow> windows;
  std::unordered_map<DWORD, Record> records;  // what we published for each
};

// Never destroyed: queues of other threads may still withdraw windows while
// the process exits.
Table* g_table = new Table;
Table* g_abandoned = nullptr;  // the parent's table in a forked child, kept reachable

bool isSpecial(HWND h) {
  DWORD id = PLATFORM_HWND_ID(h);
  return id < 0x10000 || uintptr_t(h) > 0xFFFFFFFFu;
}

// Where a window's messages go: its socket, owner process and thread.
bool locate(HWND h, std::string& socket, DWORD& pid, DWORD& tid, LocalWindow* local) {
  if (!h || isSpecial(h)) return false;
  LocalWindow w;
  if (findLocal(PLATFORM_HWND_ID(h), w)) {
    socket = w.socket;
    pid = GetCurrentProcessId();
    tid = w.tid;
    if (local) *local = w;
    return true;
  }
  Record r;
  if (!readRecord(PLATFORM_HWND_ID(h), r)) return false;
  socket = r.socket;
  pid = r.pid;
  tid = r.tid;
  return true;
}

INT copyOut(const std::u16string& s, LPWSTR buffer, INT size) {
  if (!buffer || size <= 0) return 0;
  INT n = INT(std::min<size_t>(s.size(), size_t(size - 1)));
  if (n) std::memcpy(buffer, s.data(), size_t(n) * sizeof(char16_t));
  buffer[n] = 0;
  return n;
}

bool recordOf(HWND h, Record& r) {
  {
    std::lock_guard<std::mutex> g(g_table->lock);
    auto it = g_table->records.find(PLATFORM_HWND_ID(h));
    if (it != g_table->records.end()) {
      r = it->second;
      return true;
    }
  }
  return !isSpecial(h) && readRecord(PLATFORM_HWND_ID(h), r);
}

}  // namespace

bool findLocal(DWORD id, LocalWindow& out) {
  std::lock_guard<std::mutex> g(g_table->lock);
  auto it = g_table->windows.find(id);
  if (it == g_table->windows.end()) return false;
  out = it->second;
  return true;
}

std::vector<DWORD> localWindowIds() {
  std::lock_guard<std::mutex> g(g_table->lock);
  std::vector<DWORD> ids;
  for (auto& [id, w] : g_table->windows) ids.push_back(id);
  return ids;
}

void dropQueueWindows(Queue* q) {
  std::vector<DWORD> gone;
  {
    std::lock_guard<std::mutex> g(g_table->lock);
    for (auto it = g_table->windows.begin(); it != g_table->windows.end();) {
      if (it->second.queue == q) {
        gone.push_back(it->first);
        g_table->records.erase(it->first);
        it = g_table->windows.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (DWORD id : gone) removeRecord(id);
}

void forgetLocalWindowsAfterFork() {
  // Another thread of the parent may have held the lock at the fork.
  g_abandoned = g_table;
  g_table = new Table;
}

}  // namespace platform::win

using namespace platform::win;

extern "C" {

HWND Platform_CreateWindow(LPCWSTR className, LPCWSTR title, WNDPROC procedure, void* context) {
  if (!procedure) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Queue* q = threadQueue(true);
  if (!q) return nullptr;
  Record r;
  r.pid = GetCurrentProcessId();
  r.tid = GetCurrentThreadId();
  r.started = processStart(r.pid);
  r.socket = q->socketPath();
  r.className = platform::textView(className);
  r.title = platform::textView(title);
  if (!addRecord(r)) return nullptr;
  {
    std::lock_guard<std::mutex> g(g_table->lock);
    g_table->windows[r.id] = LocalWindow{procedure, context, q, r.tid, r.socket};
    g_table->records[r.id] = r;
  }
  SetLastError(ERROR_SUCCESS);
  return PLATFORM_HWND_FROM_ID(r.id);
}

void* Platform_GetWindowContext(HWND window) {
  LocalWindow w;
  return findLocal(PLATFORM_HWND_ID(window), w) ? w.context : nullptr;
}

BOOL DestroyWindow(HWND window) {
  LocalWindow w;
  if (!window || isSpecial(window) || !findLocal(PLATFORM_HWND_ID(window), w)) {
    SetLastError(IsWindow(window) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w.tid == GetCurrentThreadId()) w.procedure(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(g_table->lock);
    g_table->records.erase(PLATFORM_HWND_ID(window));
    if (!g_table->windows.erase(PLATFORM_HWND_ID(window))) return TRUE;  // destroyed from WM_DESTROY
  }
  removeRecord(PLATFORM_HWND_ID(window));
  return TRUE;
}

BOOL IsWindow(HWND window) {
  std::string socket;
  DWORD pid, tid;
  return locate(window, socket, pid, tid, nullptr);
}

BOOL SetWindowTextW(HWND window, LPCWSTR title) {
  Record r;
  {
    std::lock_guard<std::mutex> g(g_table->lock);
    auto it = g_table->records.find(PLATFORM_HWND_ID(window));
    if (it == g_table->records.end()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    it->second.title = platform::textView(title);
    r = it->second;
  }
  return updateRecord(r);
}

INT GetWindowTextW(HWND window, LPWSTR buffer, INT size) {
  Record r;
  if (!recordOf(window, r)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return copyOut(u"", buffer, size);
  }
  return copyOut(r.title, buffer, size);
}

INT GetClassNameW(HWND window, LPWSTR buffer, INT size) {
  Record r;
  if (!recordOf(window, r)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return copyOut(r.className, buffer, size);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  std::string socket;
  DWORD pid = 0, tid = 0;
  if (!locate(window, socket, pid, tid, nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    pid = tid = 0;
  }
  if (processId) *processId = pid;
  return tid;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  const Record* best = nullptr;
  std::vector<Record> all = liveRecords();
  for (auto& r : all) {
    if (className && !platform::equalNoCase(r.className, platform::textView(className))) continue;
    if (title && !platform::equalNoCase(r.title, platform::textView(title))) continue;
    if (!best || r.seq > best->seq) best = &r;
  }
  return best ? PLATFORM_HWND_FROM_ID(best->id) : nullptr;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string socket;
  DWORD pid, tid;
  if (!locate(window, socket, pid, tid, nullptr)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Packet p;
  p.kind = kPost;
  p.window = PLATFORM_HWND_ID(window);
  p.message = message;
  p.wParam = wParam;
  p.lParam = lParam;
  p.sender = GetCurrentProcessId();
  DWORD error = 0;
  if (!postPacket(socket, p, error)) {
    if (error == ERROR_INVALID_WINDOW_HANDLE && pid != GetCurrentProcessId()) removeRecord(p.window);
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT, UINT timeout,
                            DWORD_PTR* result) {
  std::string socket;
  DWORD pid, tid;
  LocalWindow local;
  if (result) *result = 0;
  if (!locate(window, socket, pid, tid, &local)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (local.procedure && local.tid == GetCurrentThreadId()) {
    LRESULT r = local.procedure(window, message, wParam, lParam);
    if (result) *result = DWORD_PTR(r);
    return 1;
  }
  Packet p;
  p.kind = kSend;
  p.window = PLATFORM_HWND_ID(window);
  p.message = message;
  p.wParam = wParam;
  p.lParam = lParam;
  p.sender = GetCurrentProcessId();
  int64_t r = 0;
  DWORD error = 0;
  if (!sendPacket(socket, p, timeout, threadQueue(false), r, error)) {
    SetLastError(error);
    return 0;
  }
  if (result) *result = DWORD_PTR(r);
  return 1;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return LRESULT(result);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

BOOL SetForegroundWindow(HWND window) {
  LocalWindow local;
  std::string socket;
  DWORD pid, tid;
  if (!locate(window, socket, pid, tid, &local)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (local.procedure && local.tid == GetCurrentThreadId()) {
    local.procedure(window, PLATFORM_WM_SETFOREGROUND, 0, 0);
    return TRUE;
  }
  return PostMessageW(window, PLATFORM_WM_SETFOREGROUND, 0, 0);
}

HWND GetForegroundWindow(void) { return nullptr; }

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

int Platform_MessageFd(void) {
  Queue* q = threadQueue(true);
  return q ? q->fd() : -1;
}

int Platform_DispatchMessages(void) {
  Queue* q = threadQueue(false);
  return q ? q->dispatch(false) : 0;
}

BOOL Platform_WaitMessage(DWORD milliseconds) {
  Queue* q = threadQueue(true);
  return q && q->wait(milliseconds);
}

BOOL Platform_EndSession(LPARAM reason) {
  std::vector<DWORD> ids = localWindowIds();
  BOOL all = TRUE;
  for (DWORD id : ids) {
    DWORD_PTR agreed = 0;
    if (SendMessageTimeoutW(PLATFORM_HWND_FROM_ID(id), WM_QUERYENDSESSION, 0, reason, SMTO_NORMAL, INFINITE,
                            &agreed) &&
        !agreed)
      all = FALSE;
  }
  for (DWORD id : ids) SendMessageW(PLATFORM_HWND_FROM_ID(id), WM_ENDSESSION, WPARAM(all), reason);
  return all;
}

}  // extern "C"
