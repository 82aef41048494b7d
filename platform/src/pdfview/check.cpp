// Checks in a helper process: the helper program started with posix_spawn on
// an open file as its standard input and a pipe as its standard output, its
// output gathered without waiting, and the helper killed when the caller stops.
#include "../file_internal.h"
#include "../shell/shell_internal.h"
#include "../shell/unitext.h"
#include "platform/errors.h"
#include "platform/pdfview.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_set>

extern char** environ;

struct PdfViewCheck_ {
  pid_t pid = -1;
  int out = -1;  // read end of the helper's standard output
  std::string output;
  size_t limit = 0;
  LONG result = PDFVIEW_CHECK_RUNNING;
  LONG detail = 0;
};

namespace platform::pdfview {

namespace {

std::mutex checksLock;
std::unordered_set<PdfViewCheck_*>& checks() {
  static auto* set = new std::unordered_set<PdfViewCheck_*>();
  return *set;
}

PdfViewCheck_* lookupCheck(HPDFVIEWCHECK handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(checksLock);
  return checks().count(handle) ? handle : nullptr;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool runnable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The helper beside the program's module path, else beside the running
// executable; empty when neither holds it.
std::string findHelper(const std::string& name) {
  std::string posix;
  std::u16string module = platform::shell::programPath();
  if (!module.empty() && platform::toPosixPath(module.c_str(), posix)) {
    std::string candidate = folderOf(posix) + name;
    if (!folderOf(posix).empty() && runnable(candidate)) return candidate;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string candidate = folderOf(std::string(buf, size_t(n))) + name;
    if (runnable(candidate)) return candidate;
  }
  return {};
}

void collect(PdfViewCheck_& check, int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    check.result = PDFVIEW_OK;
  } else if (WIFEXITED(status)) {
    check.result = PDFVIEW_E_HELPER_EXIT;
    check.detail = WEXITSTATUS(status);
  } else {
    check.result = PDFVIEW_E_HELPER_SIGNAL;
    check.detail = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
}

void stop(PdfViewCheck_& check) {
  if (check.pid > 0) {
    ::kill(check.pid, SIGKILL);
    int status = 0;
    while (::waitpid(check.pid, &status, 0) < 0 && errno == EINTR) {
    }
    check.pid = -1;
  }
  if (check.out >= 0) ::close(check.out);
  check.out = -1;
}

}  // namespace

}  // namespace platform::pdfview

using namespace platform::pdfview;

extern "C" {

LONG PdfView_CheckStart(LPCWSTR helper, HANDLE file, LPCWSTR argument, DWORD outputLimit, HPDFVIEWCHECK* check) {
  if (!check) return PDFVIEW_E_INVALIDARG;
  *check = nullptr;
  platform::file::FileObject* f = helper ? platform::file::asFile(file) : nullptr;
  if (!f || f->fd < 0 || !f->canRead) return PDFVIEW_E_INVALIDARG;
  const std::string name = platform::utf16ToUtf8(platform::textView(helper));
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
    return PDFVIEW_E_INVALIDARG;
  const std::string path = findHelper(name);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return PDFVIEW_E_HELPER;
  }
  const std::string word = platform::utf16ToUtf8(platform::textView(argument));

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return PDFVIEW_E_HELPER;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, f->fd, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  // Nothing else of the program's (sockets, the message queue) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program's blocked and handled signals are its own.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(word.c_str()), nullptr};
  if (word.empty()) argv[1] = nullptr;
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    SetLastError(Platform_ErrnoToWin32(spawned, PLATFORM_EEXIST_FILE));
    return PDFVIEW_E_HELPER;
  }
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);

  auto* made = new PdfViewCheck_();
  made->pid = pid;
  made->out = pipeFds[0];
  made->limit = outputLimit;
  {
    std::lock_guard<std::mutex> hold(checksLock);
    checks().insert(made);
  }
  *check = made;
  return PDFVIEW_OK;
}

int PdfView_CheckFd(HPDFVIEWCHECK check) {
  PdfViewCheck_* c = lookupCheck(check);
  return c ? c->out : -1;
}

LONG PdfView_CheckPoll(HPDFVIEWCHECK check, const void** data, DWORD* size, LONG* detail) {
  PdfViewCheck_* c = lookupCheck(check);
  if (!c) return PDFVIEW_E_INVALIDARG;
  while (c->result == PDFVIEW_CHECK_RUNNING) {
    char buffer[1 << 16];
    ssize_t n = ::read(c->out, buffer, sizeof buffer);
    if (n > 0) {
      if (c->output.size() + size_t(n) > c->limit) {
        stop(*c);
        c->result = PDFVIEW_E_HELPER_OUTPUT;
        break;
      }
      c->output.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // The end of its output: the helper has ended (its standard output is
    // open until its last moment), or is about to.
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(c->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    c->pid = -1;
    ::close(c->out);
    c->out = -1;
    if (got < 0) {
      c->result = PDFVIEW_E_HELPER_SIGNAL;
      break;
    }
    collect(*c, status);
  }
  if (data) *data = c->result == PDFVIEW_OK ? c->output.data() : nullptr;
  if (size) *size = c->result == PDFVIEW_OK ? (DWORD)c->output.size() : 0;
  if (detail) *detail = c->detail;
  return c->result;
}

LONG PdfView_CheckEnd(HPDFVIEWCHECK check) {
  if (!check) return PDFVIEW_OK;
  {
    std::lock_guard<std::mutex> hold(checksLock);
    if (!checks().erase(check)) return PDFVIEW_E_INVALIDARG;
  }
  stop(*check);
  delete check;
  return PDFVIEW_OK;
}

}  // extern "C"
