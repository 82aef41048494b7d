// Windows and window messages without a window system: a window here is a
// registration (class name, title, window procedure) that other threads and
// processes of the same user can find and send messages to. The program's UI
// toolkit draws the real windows; this layer only carries the messages.
//
// - A window handle is a 32-bit id of ours, stable while the window lives and
//   valid in every process (the program stores it in the registry for others).
// - Registered message numbers (0xC000..0xFFFF) are the same in every process.
// - Messages travel over per-user Unix sockets under $XDG_RUNTIME_DIR/vessa,
//   one per thread that owns windows. Posted messages from one sender arrive
//   in the order posted. SendMessageW waits for the receiver's result; while
//   it waits, messages sent to the waiting thread's own windows are handled,
//   so two windows may send to each other. It fails at once when the
//   receiver's process or thread is gone.
// - The owning thread's event loop watches Platform_MessageFd() (with a socket
//   notifier) and calls Platform_DispatchMessages() when it is readable; each
//   message goes to the window procedure given at registration. A procedure
//   may run a nested event loop that dispatches further messages.
// - SIGTERM arrives (on the thread of the process's first message queue) as
//   WM_QUERYENDSESSION and then WM_ENDSESSION to every window of the process;
//   ending the process is then the program's business.
#pragma once
#include "platform/types.h"

#ifndef PLATFORM_HWND_DEFINED
#define PLATFORM_HWND_DEFINED
typedef struct HWND__* HWND;
#endif
typedef LRESULT (*WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
typedef ULONG_PTR DWORD_PTR;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ACTIVATE 0x0006
#define WM_SETTEXT 0x000C
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

// Our own request, in the system's range: "come to the front if you are
// shown" (SetForegroundWindow on a window of this layer). A hidden window
// stays hidden. The procedure answers non-zero when it came to the front.
#define PLATFORM_WM_SETFOREGROUND 0x03F0

#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

#define ENDSESSION_CLOSEAPP 0x00000001u
#define ENDSESSION_CRITICAL 0x40000000u
#define ENDSESSION_LOGOFF 0x80000000u

#define HWND_TOP ((HWND)(intptr_t)0)
#define HWND_BOTTOM ((HWND)(intptr_t)1)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)
#define HWND_BROADCAST ((HWND)(intptr_t)0xFFFF)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOACTIVATE 0x0010
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816
#endif

// The window id as a number (what the registry holds) and back.
#define PLATFORM_HWND_ID(h) ((DWORD)(uintptr_t)(h))
#define PLATFORM_HWND_FROM_ID(id) ((HWND)(uintptr_t)(DWORD)(id))

#ifdef __cplusplus
extern "C" {
#endif

// The message number for a name, 0xC000..0xFFFF, the same in every process of
// the user for the same name (compared without case). 0 on failure.
PLATFORM_API UINT RegisterWindowMessageW(LPCWSTR name);

// Registers a top-level window of the calling thread. `procedure` receives its
// messages on this thread; `context` is kept for the caller. Null on failure.
PLATFORM_API HWND Platform_CreateWindow(LPCWSTR className, LPCWSTR title, WNDPROC procedure, void* context);
// The `context` given at registration (windows of this process only).
PLATFORM_API void* Platform_GetWindowContext(HWND window);
// Sends WM_DESTROY (on the owning thread) and withdraws the registration.
// Only windows of this process can be destroyed.
PLATFORM_API BOOL DestroyWindow(HWND window);
PLATFORM_API BOOL IsWindow(HWND window);
PLATFORM_API BOOL SetWindowTextW(HWND window, LPCWSTR title);
PLATFORM_API INT GetWindowTextW(HWND window, LPWSTR buffer, INT size);
PLATFORM_API INT GetClassNameW(HWND window, LPWSTR buffer, INT size);
// The owning thread's id; the owning process's id into *processId.
PLATFORM_API DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// The most recently registered live window with that class and title (each
// compared without case; null matches any), in any process of the user.
PLATFORM_API HWND FindWindowW(LPCWSTR className, LPCWSTR title);

PLATFORM_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// 0 with the last error ERROR_INVALID_WINDOW_HANDLE when the window or its
// owner is gone (also while waiting).
PLATFORM_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The same with a time limit in milliseconds: non-zero and *result on success,
// 0 with ERROR_TIMEOUT or ERROR_INVALID_WINDOW_HANDLE.
PLATFORM_API LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                         UINT timeout, DWORD_PTR* result);
// Default handling: WM_CLOSE destroys the window, WM_QUERYENDSESSION agrees,
// WM_SYSCOMMAND SC_CLOSE sends WM_CLOSE; everything else answers 0.
PLATFORM_API LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Delivers PLATFORM_WM_SETFOREGROUND to the window's procedure (at once on its
// own thread, else posted). TRUE when delivered.
PLATFORM_API BOOL SetForegroundWindow(HWND window);
// Which window has the desktop's focus is the desktop's business: null.
PLATFORM_API HWND GetForegroundWindow(void);
// Input queues are not shared between threads here: a no-op that succeeds.
PLATFORM_API BOOL AttachThreadInput(DWORD attachFrom, DWORD attachTo, BOOL attach);

// ---- hooks for the event loop of a thread that owns windows ----------------------
// A descriptor that becomes readable when messages may be waiting for this
// thread's windows (created on first use). -1 on failure.
PLATFORM_API int Platform_MessageFd(void);
// Handles the messages waiting for this thread's windows without blocking;
// messages that arrive meanwhile wait for the next call. Returns how many
// were handled. Safe to call from inside a window procedure.
PLATFORM_API int Platform_DispatchMessages(void);
// Waits up to `milliseconds` (INFINITE allowed) for Platform_MessageFd to
// become readable; TRUE when it did. For threads without another event loop.
PLATFORM_API BOOL Platform_WaitMessage(DWORD milliseconds);
// Asks every window of this process whether the session may end
// (WM_QUERYENDSESSION with `reason`) and then tells them (WM_ENDSESSION with
// wParam TRUE when all agreed). Returns whether all agreed. SIGTERM does this
// with ENDSESSION_CLOSEAPP; the program calls it for the desktop's log-off.
PLATFORM_API BOOL Platform_EndSession(LPARAM reason);

#ifdef __cplusplus
}
#endif
