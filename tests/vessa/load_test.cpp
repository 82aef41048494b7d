// The library loads late into a process that was not linked against it: a
// plug-in host's dlopen and python's ctypes. Such a load cannot count on room
// in the static TLS block, so neither shared object may ask for it, and the
// exports must work on the loading thread and on threads on either side of
// the load.
#include "platform/errors.h"

#include "support/file_io.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string platformLibraryPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&SetLastError), &info) || !info.dli_fname) return {};
  return info.dli_fname;
}

struct TlsFacts {
  bool readable = false;
  bool staticTls = false;      // DF_STATIC_TLS in DT_FLAGS
  uint64_t tlsBytes = 0;       // the PT_TLS segment's size in memory
};

// Reads the program headers and the dynamic section straight from the file.
TlsFacts tlsFacts(const std::string& path) {
  TlsFacts f;
  const std::string bytes = support::readFile(path);
  if (bytes.size() < sizeof(Elf64_Ehdr)) return f;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return f;
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phoff > bytes.size() ||
      uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > bytes.size() - eh.e_phoff)
    return f;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_TLS) f.tlsBytes = ph.p_memsz;
    if (ph.p_type != PT_DYNAMIC) continue;
    if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset) return f;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= ph.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, bytes.data() + ph.p_offset + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_FLAGS && (d.d_un.d_val & DF_STATIC_TLS)) f.staticTls = true;
    }
    f.readable = true;
  }
  return f;
}

struct Outcome {
  int status = -1;  // exit status, or -1 when the child did not end by itself
  std::string output;
};

// Runs `argv` with `env`, its standard output and error gathered, and ends it
// when it has not finished within the time limit.
Outcome runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Outcome o;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return o;
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return o;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (o.output.size() < (1u << 20)) o.output.append(buf, size_t(n));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timedOut && WIFEXITED(status)) o.status = WEXITSTATUS(status);
  if (timedOut) o.output += "\n(ended after the time limit)";
  return o;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// The sanitizer runtime this process runs with, when it has one: an
// instrumented library loads only into a process whose first library is it.
std::string sanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
  }
  return {};
}

TEST(LibraryLoad, NeitherSharedObjectNeedsStaticTls) {
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {{"library", VESSA_LIB_PATH}, {"platform library", platformLibraryPath()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.path);
    ASSERT_FALSE(c.path.empty());
    TlsFacts f = tlsFacts(c.path);
    ASSERT_TRUE(f.readable);
    EXPECT_FALSE(f.staticTls) << "marked STATIC_TLS: an initial-exec access is in it";
    // Buffers belong on the heap or the stack: every thread of every host
    // pays for this block.
    EXPECT_LE(f.tlsBytes, 4096u) << "thread-local storage of " << f.tlsBytes << " bytes";
  }
}

TEST(LibraryLoad, PluginHostLoadsItWithDlopen) {
  Outcome o = runChild({VESSA_LOAD_PROBE, VESSA_LIB_PATH}, currentEnvironment());
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("ok XML parse"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("FAILED"), std::string::npos) << o.output;
}

// A plug-in host unloads the library and loads it again, with threads of its
// own that outlive each unload: no crash, and no descriptor, thread or
// mapping left behind.
TEST(LibraryLoad, UnloadsAndLoadsAgain) {
  Outcome o = runChild({VESSA_LOAD_PROBE, VESSA_LIB_PATH, "unload"}, currentEnvironment());
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("ok unload rounds"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("FAILED"), std::string::npos) << o.output;
}

// A host forks while its threads use the library (python's multiprocessing
// does), and the children use it at once.
TEST(LibraryLoad, ForkedChildrenUseIt) {
  // The address checker's own allocator keeps its locks across fork(), so a
  // child may wait on it forever whatever our code does.
  if (!sanitizerRuntime().empty()) GTEST_SKIP() << "fork() under the address checker's allocator";
  Outcome o = runChild({VESSA_LOAD_PROBE, VESSA_LIB_PATH, "fork"}, currentEnvironment());
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("ok every child used the library"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("FAILED"), std::string::npos) << o.output;
}

TEST(LibraryLoad, PythonCtypesLoadsIt) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  std::vector<std::string> env = currentEnvironment();
  std::string runtime = sanitizerRuntime();
  if (!runtime.empty()) {
    // Python itself is not instrumented: the runtime goes in first, and its
    // leak report, which would list the interpreter's own blocks, stays off.
    env.push_back("LD_PRELOAD=" + runtime);
    bool set = false;
    for (auto& e : env)
      if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":detect_leaks=0", set = true;
    if (!set) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  }
  static const char kScript[] = R"(
import ctypes, sys, threading
lib = ctypes.CDLL(sys.argv[1])
P = ctypes.c_void_p

class MemInfo(ctypes.Structure):
    _fields_ = [("heap", P), ("size", ctypes.c_uint32)]

lib.Mem_Alloc.restype = P
lib.Mem_Alloc.argtypes = [ctypes.c_uint32]
lib.Mem_Free.argtypes = [P]
lib.Mem_GetInfo.argtypes = [P, ctypes.POINTER(MemInfo)]
lib.UniStr_InitUtf8.argtypes = [ctypes.POINTER(P), ctypes.c_char_p, ctypes.c_int32]
lib.UniStr_ToUpper.argtypes = [ctypes.POINTER(P)]
lib.UniStr_Length.argtypes = [ctypes.POINTER(P)]
lib.UniStr_CStr.restype = P
lib.UniStr_CStr.argtypes = [ctypes.POINTER(P)]
lib.UniStr_Release.argtypes = [ctypes.POINTER(P)]
lib.Xml_DocInit.argtypes = [P]
lib.Xml_DocParse.argtypes = [P, ctypes.c_char_p, ctypes.c_int32]
lib.Xml_DocDestroy.argtypes = [P]
lib.Utf8Str_CStr.restype = ctypes.c_char_p
lib.Utf8Str_CStr.argtypes = [P]

def heap():
    blocks = []
    for i in range(64):
        size = 16 + i * 97
        p = lib.Mem_Alloc(size)
        assert p, "no block"
        ctypes.memset(p, i, size)
        info = MemInfo()
        assert lib.Mem_GetInfo(p, ctypes.byref(info)) == 1 and info.size == size, "block size"
        blocks.append(p)
    for p in blocks:
        lib.Mem_Free(p)

def text():
    h = P()
    lib.UniStr_InitUtf8(ctypes.byref(h), "gr\u00fcne Wiese".encode(), -1)
    lib.UniStr_ToUpper(ctypes.byref(h))
    n = lib.UniStr_Length(ctypes.byref(h))
    s = ctypes.string_at(lib.UniStr_CStr(ctypes.byref(h)), n * 2).decode("utf-16-le")
    lib.UniStr_Release(ctypes.byref(h))
    assert s == "GR\u00fcNE WIESE", s

def xml():
    doc = ctypes.create_string_buffer(72)  # the document record
    src = b'<?xml version="1.0" encoding="UTF-8"?><queue><job id="1">first</job><job id="2"/></queue>'
    lib.Xml_DocInit(doc)
    n = lib.Xml_DocParse(doc, src, len(src))
    root = P.from_buffer(doc, 24).value
    assert n == len(src) and root, "parse"
    name = lib.Utf8Str_CStr(root + 16)
    children = ctypes.c_int32.from_address(root + 64 + 12).value
    lib.Xml_DocDestroy(doc)
    assert name == b"queue" and children == 2, (name, children)

def all_three():
    heap(); text(); xml()

all_three()
errors = []
def worker():
    try:
        all_three()
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=worker) for _ in range(4)]
for t in threads: t.start()
for t in threads: t.join()
assert not errors, errors
print("ctypes ok")
)";
  Outcome o = runChild({"/usr/bin/python3", "-c", kScript, VESSA_LIB_PATH}, env);
  EXPECT_EQ(o.status, 0) << o.output;
  EXPECT_NE(o.output.find("ctypes ok"), std::string::npos) << o.output;
}

}  // namespace
