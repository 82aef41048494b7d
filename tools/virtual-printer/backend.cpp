#include "backend.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "interrupt.h"
#include "text.h"

namespace vp {

namespace {

// The scheduler's exit statuses.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;  // the queue stops and keeps the job
constexpr int kBackendCancel = 5;  // the job goes, the queue goes on

constexpr const char* kScheme = "stikora:";
// A job larger than this is refused rather than read into memory.
constexpr size_t kMaxDocument = size_t(1) << 30;

bool StartsWith(const char* text, const char* head) {
  return text && std::strncmp(text, head, std::strlen(head)) == 0;
}

// Reads all of `fd`; false on a read error or past kMaxDocument.
bool ReadAll(int fd, std::string& data, std::string& error) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("cannot read the job: ") + std::strerror(errno);
      return false;
    }
    if (data.size() + size_t(n) > kMaxDocument) {
      error = "the job is larger than 1 GiB";
      return false;
    }
    data.append(buffer, size_t(n));
  }
}

// The job's user as the process's only identity, with the user's own folders:
// the user's registry, drives and printer store follow from HOME unless the
// scheduler's configuration names them, and the message socket is the one
// of the user's session. Running as root is needed to become another user;
// without it the backend serves only the user it already is.
bool BecomeUser(const char* user, std::string& error, bool& refused) {
  refused = true;
  if (!user || !*user) {
    error = "the job has no user";
    return false;
  }
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> text(16384);
  if (getpwnam_r(user, &entry, text.data(), text.size(), &found) != 0 || !found) {
    error = std::string("no such user: ") + user;
    return false;
  }
  refused = false;
  uid_t uid = found->pw_uid;
  gid_t gid = found->pw_gid;
  if (geteuid() == 0) {
    if (initgroups(found->pw_name, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      error = std::string("cannot act as ") + user + ": " + std::strerror(errno);
      return false;
    }
    if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid ||
        (uid != 0 && setuid(0) == 0)) {
      error = std::string("cannot act as ") + user + " alone";
      return false;
    }
  } else if (getuid() != uid || geteuid() != uid) {
    error = std::string("cannot act as ") + user +
            ": the backend needs root rights (install it owned by root with mode 0700)";
    return false;
  }

  setenv("HOME", found->pw_dir, 1);
  setenv("USER", found->pw_name, 1);
  setenv("LOGNAME", found->pw_name, 1);
  // The scheduler's own temporary folder is not the user's to write in.
  unsetenv("TMPDIR");
  if (!getenv("XDG_RUNTIME_DIR")) {
    std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat st {};
    if (stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  if (chdir(found->pw_dir) != 0 && chdir("/") != 0) {
    // Nothing here depends on the current folder.
  }
  return true;
}

}  // namespace

bool IsBackendInvocation(const char* argv0) {
  if (!argv0) return false;
  if (StartsWith(argv0, kScheme)) return true;
  const char* base = std::strrchr(argv0, '/');
  base = base ? base + 1 : argv0;
  return std::strcmp(base, "stikora") == 0;
}

int RunBackend(int argc, char** argv) {
  if (argc == 1) {
    // Device discovery.
    std::printf("direct stikora:/ \"Stikora Virtual PDF Printer\" \"Stikora label queue\"\n");
    return kBackendOk;
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: stikora job-id user title copies options [file]\n");
    return kBackendFailed;
  }
  const char* uri = getenv("DEVICE_URI");
  if (!uri) uri = argv[0];
  if (!StartsWith(uri, kScheme)) {
    std::fprintf(stderr, "ERROR: the device URI must start with \"%s\"\n", kScheme);
    return kBackendFailed;
  }

  // The job is read while the scheduler's rights still reach its spool file.
  Document document;
  std::string error;
  int fd = 0;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "ERROR: cannot open the job's file: %s\n", std::strerror(errno));
      return kBackendFailed;
    }
  }
  bool got = ReadAll(fd, document.pdf, error);
  if (fd != 0) ::close(fd);
  if (!got) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return kBackendCancel;
  }

  bool refused = false;
  if (!BecomeUser(argv[2], error, refused)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return refused ? kBackendCancel : kBackendFailed;
  }

  // The scheduler cancels a job with SIGTERM.
  StartInterruptWatch();
  // The job's title is the document name; its copies and options are the
  // label queue's business, which asks for copies itself.
  document.title = Utf16(argv[3]);
  Outcome outcome = PrintDocument(document);
  if (!outcome.ok) {
    std::fprintf(stderr, "ERROR: %s\n", outcome.error.c_str());
    return outcome.refused ? kBackendCancel : kBackendFailed;
  }
  std::fprintf(stderr, "INFO: saved %s\n", Utf8(outcome.path).c_str());
  return kBackendOk;
}

}  // namespace vp
