// Checks in a helper process: the helper program started with posix_spawn, an
// open file handed to it over a socket, its reply gathered without waiting,
// and the helper killed when the caller stops waiting.
//
// Loading a helper (the renderer and everything it links) and warming it up
// costs more than checking a label job, so a helper serves one document after
// another: one that has answered waits in a small pool for the next. A helper
// that fails, is too slow or says too much is killed, never reused.
#include "../file_internal.h"
#include "../shell/shell_internal.h"
#include "platform/utf.h"
#include "platform/errors.h"
#include "platform/pdfview.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace platform::pdfview {

// One helper process and our end of its socket.
struct Helper {
  pid_t pid = -1;
  int sock = -1;
  std::string path;
  // The helper file it was started from: a helper replaced meanwhile (an
  // update) gets new processes.
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
  int uses = 0;
};

}  // namespace platform::pdfview

struct PdfViewCheck_ {
  platform::pdfview::Helper helper;
  std::string input;  // the framed reply as it arrives
  size_t limit = 0;
  LONG result = PDFVIEW_CHECK_RUNNING;
  LONG detail = 0;
};

namespace platform::pdfview {

namespace {

// Helpers kept waiting; more are ended when they come back.
constexpr size_t kMaxIdleHelpers = 4;
// Documents one helper serves before it is ended, so that what the renderer
// keeps (caches, a heap grown by a large page) does not pile up.
constexpr int kMaxHelperUses = 200;
// A reply: its length (4 bytes, host order), then that many bytes.
constexpr size_t kFrameHeader = 4;

std::mutex checksLock;  // the live checks and the idle helpers
std::unordered_set<PdfViewCheck_*>& checks() {
  static auto* set = new std::unordered_set<PdfViewCheck_*>();
  return *set;
}
std::vector<Helper>& idle() {
  static auto* list = new std::vector<Helper>();
  return *list;
}

PdfViewCheck_* lookupCheck(HPDFVIEWCHECK handle) {
  if (!handle) return nullptr;
  std::lock_guard<std::mutex> hold(checksLock);
  return checks().count(handle) ? handle : nullptr;
}

void endHelper(Helper& h) {
  if (h.pid > 0) {
    ::kill(h.pid, SIGKILL);
    int status = 0;
    while (::waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (h.sock >= 0) ::close(h.sock);
  h.pid = -1;
  h.sock = -1;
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
  if (!module.empty() && platform::toPosixPath(module.c_str(), posix) && !folderOf(posix).empty()) {
    std::string candidate = folderOf(posix) + name;
    if (runnable(candidate)) return candidate;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string candidate = folderOf(std::string(buf, size_t(n))) + name;
    if (runnable(candidate)) return candidate;
  }
  return {};
}

// An idle helper may be reused when it was started from the file that stands
// at `path` now and it has not ended meanwhile.
bool reusable(Helper& h, const std::string& path) {
  struct stat st {};
  if (h.path != path || ::stat(path.c_str(), &st) != 0 || st.st_dev != h.device || st.st_ino != h.inode ||
      st.st_ctim.tv_sec != h.changed.tv_sec || st.st_ctim.tv_nsec != h.changed.tv_nsec)
    return false;
  int status = 0;
  pid_t ended = ::waitpid(h.pid, &status, WNOHANG);
  // Collected here, its number is no longer ours: nothing may signal it.
  if (ended == h.pid) h.pid = -1;
  return ended == 0;
}

// Starts the helper at `path` with one end of a socket pair as its standard
// input and output; false when it cannot be started.
bool spawnHelper(const std::string& path, Helper& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  // Nothing else of the program's (sockets, the message queue) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The program's blocked and handled signals are its own.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pair[1]);
  if (spawned != 0) {
    ::close(pair[0]);
    SetLastError(Platform_ErrnoToWin32(spawned, PLATFORM_EEXIST_FILE));
    return false;
  }
  ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  out.pid = pid;
  out.sock = pair[0];
  out.path = path;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.changed = st.st_ctim;
  return true;
}

// Gives the helper its document: the word and, with it, the descriptor.
bool handOver(Helper& h, int fd, const std::string& word) {
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{const_cast<char*>(word.data()), word.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  ++h.uses;
  ssize_t sent;
  while ((sent = ::sendmsg(h.sock, &message, MSG_NOSIGNAL | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  return sent == (ssize_t)word.size();
}

// The helper ended before it replied: how it ended.
void collectEnd(PdfViewCheck_& check) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(check.helper.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  check.helper.pid = -1;
  if (got > 0 && WIFEXITED(status)) {
    check.result = PDFVIEW_E_HELPER_EXIT;
    check.detail = WEXITSTATUS(status);
  } else {
    check.result = PDFVIEW_E_HELPER_SIGNAL;
    check.detail = got > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  endHelper(check.helper);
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
  const std::string word = platform::utf16ToUtf8(platform::textView(argument));
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos || word.empty())
    return PDFVIEW_E_INVALIDARG;
  const std::string path = findHelper(name);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return PDFVIEW_E_HELPER;
  }

  // An idle helper when one takes the document, else a new one.
  Helper chosen;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(checksLock);
      if (idle().empty()) break;
      chosen = idle().back();
      idle().pop_back();
    }
    if (reusable(chosen, path) && handOver(chosen, f->fd, word)) break;
    endHelper(chosen);
  }
  if (chosen.pid <= 0) {
    if (!spawnHelper(path, chosen)) return PDFVIEW_E_HELPER;
    // A new helper that cannot take its document has ended already: how it
    // ended is the check's outcome.
    handOver(chosen, f->fd, word);
  }

  auto* made = new PdfViewCheck_();
  made->helper = chosen;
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
  return c ? c->helper.sock : -1;
}

LONG PdfView_CheckPoll(HPDFVIEWCHECK check, const void** data, DWORD* size, LONG* detail) {
  PdfViewCheck_* c = lookupCheck(check);
  if (!c) return PDFVIEW_E_INVALIDARG;
  while (c->result == PDFVIEW_CHECK_RUNNING) {
    uint32_t length = 0;
    if (c->input.size() >= kFrameHeader) {
      std::memcpy(&length, c->input.data(), kFrameHeader);
      if (length > c->limit) {
        endHelper(c->helper);
        c->result = PDFVIEW_E_HELPER_OUTPUT;
        break;
      }
      if (c->input.size() == kFrameHeader + length) {
        c->result = PDFVIEW_OK;
        break;
      }
    }
    // Never more than the reply: whatever a helper says beyond it is no
    // reply, and it is not reused.
    size_t want = c->input.size() < kFrameHeader ? kFrameHeader - c->input.size()
                                                 : kFrameHeader + length - c->input.size();
    char buffer[1 << 16];
    ssize_t n = ::read(c->helper.sock, buffer, std::min(want, sizeof buffer));
    if (n > 0) {
      c->input.append(buffer, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    collectEnd(*c);
  }
  const bool ok = c->result == PDFVIEW_OK;
  if (data) *data = ok ? c->input.data() + kFrameHeader : nullptr;
  if (size) *size = ok ? (DWORD)(c->input.size() - kFrameHeader) : 0;
  if (detail) *detail = c->detail;
  return c->result;
}

LONG PdfView_CheckEnd(HPDFVIEWCHECK check) {
  if (!check) return PDFVIEW_OK;
  bool keep = false;
  {
    std::lock_guard<std::mutex> hold(checksLock);
    if (!checks().erase(check)) return PDFVIEW_E_INVALIDARG;
    // A helper that replied in full waits for the next document.
    keep = check->result == PDFVIEW_OK && check->helper.pid > 0 && check->helper.uses < kMaxHelperUses &&
           idle().size() < kMaxIdleHelpers;
    if (keep) idle().push_back(check->helper);
  }
  if (!keep) endHelper(check->helper);
  delete check;
  return PDFVIEW_OK;
}

}  // extern "C"
