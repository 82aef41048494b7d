// A host that knows nothing of the library until it loads it with dlopen, as a
// plug-in host or a foreign-function layer does: it links none of our code,
// so the library's thread-local storage is set up only at that late load.
// Each check prints one line; the exit status is 0 only when all passed.
//   load_probe <path of libvessa.so>           load once, use on three threads
//   load_probe <path of libvessa.so> unload    load, use and unload it again and again
//   load_probe <path of libvessa.so> fork      fork while threads use it, use it in the children
#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

void* g_lib = nullptr;
std::atomic<int> g_failures{0};

template <typename F> F* find(const char* name) {
  void* sym = dlsym(g_lib, name);
  if (!sym) {
    std::printf("missing %s\n", name);
    ++g_failures;
  }
  return reinterpret_cast<F*>(sym);
}
#define FIND(name) find<decltype(name)>(#name)

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

// Blocks of several size classes, written to their last byte, so that both the
// thread's cache and the shared heap serve and take back.
bool heapRound() {
  auto alloc = FIND(Mem_Alloc);
  auto release = FIND(Mem_Free);
  auto info = FIND(Mem_GetInfo);
  if (!alloc || !release || !info) return false;
  bool ok = true;
  void* blocks[64];
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 64; ++i) {
      uint32_t size = 16 + uint32_t(i) * 97;
      blocks[i] = alloc(size);
      if (!blocks[i]) return false;
      std::memset(blocks[i], i, size);
      MEM_INFO_ mi{};
      ok = ok && info(blocks[i], &mi) == 1 && mi.size == size;
    }
    for (void* b : blocks) release(b);
  }
  return ok;
}

bool textRound() {
  auto init = FIND(UniStr_InitUtf8);
  auto upper = FIND(UniStr_ToUpper);
  auto length = FIND(UniStr_Length);
  auto text = FIND(UniStr_CStr);
  auto done = FIND(UniStr_Release);
  if (!init || !upper || !length || !text || !done) return false;
  UNISTR_* h = nullptr;
  init(&h, "gr\xC3\xBCne Wiese", -1);
  upper(&h);
  bool ok = length(&h) == 11 && std::u16string(text(&h)) == u"GR\u00FCNE WIESE";
  done(&h);
  return ok;
}

bool xmlRound() {
  auto init = FIND(Xml_DocInit);
  auto parse = FIND(Xml_DocParse);
  auto destroy = FIND(Xml_DocDestroy);
  auto cstr = FIND(Utf8Str_CStr);
  auto code = FIND(Err_GetCode);
  if (!init || !parse || !destroy || !cstr || !code) return false;
  static const char kText[] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<queue size=\"2\"><job id=\"1\">first</job><job id=\"2\">second</job></queue>";
  XMLDOC_ doc;
  init(&doc);
  int32_t n = parse(&doc, kText, int32_t(sizeof kText - 1));
  bool ok = n == int32_t(sizeof kText - 1) && code() == 0 && doc.root &&
            std::strcmp(cstr(&doc.root->name), "queue") == 0 && doc.root->children.count == 2;
  destroy(&doc);
  // A broken document reports through the calling thread's error record.
  init(&doc);
  ok = ok && parse(&doc, "<?xml version=\"1.0\"?><a><b></a>", -1) <= 0 && code() != 0;
  destroy(&doc);
  return ok;
}

// A thread that records an error, so that the library's per-thread record
// (and its end-of-thread release) exists for it.
bool errorRound() {
  auto set = FIND(Err_Set);
  auto code = FIND(Err_GetCode);
  if (!set || !code) return false;
  set(5, u"held by this thread", -1);
  return code() == 5;
}

bool allRounds() { return heapRound() && textRound() && xmlRound() && errorRound(); }

int entries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Lines of /proc/self/maps, and whether any of them maps `name`.
int mappings(const char* name, bool* found) {
  *found = false;
  int n = 0;
  if (FILE* f = std::fopen("/proc/self/maps", "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      ++n;
      if (std::strstr(line, name)) *found = true;
    }
    std::fclose(f);
  }
  return n;
}

// A plug-in host unloads a plug-in and loads it again. Each round uses the
// library on three threads that end before the unload and on one that was
// there before the load and ends only after it: nothing of the library (a
// thread-end callback, a thread it started) may run once its code is gone.
int unloadRounds(const char* path) {
  constexpr int kRounds = 40;
  int fdsBefore = 0, tasksBefore = 0, mapsBefore = 0;
  for (int round = 0; round < kRounds; ++round) {
    // 1: loaded; 2: the straddler used it; 3: unloaded
    std::atomic<int> stage{0};
    bool straddlerOk = false;
    std::thread straddler([&] {
      while (stage.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      straddlerOk = stage.load() == 1 && allRounds();
      stage.store(2);
      while (stage.load() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    g_lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!g_lib) {
      std::printf("FAILED dlopen in round %d: %s\n", round, dlerror());
      stage.store(3);
      straddler.join();
      return 1;
    }
    stage.store(1);
    bool ok[3] = {};
    std::thread users[3];
    for (int i = 0; i < 3; ++i) users[i] = std::thread([&ok, i] { ok[i] = allRounds(); });
    for (auto& t : users) t.join();
    bool mainOk = allRounds();
    while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The unload leaves the library's private heap alone; a host that loads
    // and unloads again and again ends it first, as the allocator offers.
    auto shutdown = FIND(Mem_Shutdown);
    if (shutdown) shutdown();
    dlclose(g_lib);
    // The straddler ends with its error record and heap cache still set.
    stage.store(3);
    straddler.join();
    g_lib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (g_lib) {
      std::printf("FAILED the library stayed loaded after its last dlclose\n");
      dlclose(g_lib);
      return 1;
    }
    if (!(ok[0] && ok[1] && ok[2] && mainOk && straddlerOk)) {
      std::printf("FAILED exports in round %d\n", round);
      return 1;
    }
    if (round == 0) {  // after the first round every dependency that stays is in
      bool mapped;
      fdsBefore = entries("/proc/self/fd");
      tasksBefore = entries("/proc/self/task");
      mapsBefore = mappings("libvessa.so", &mapped);
    }
  }
  bool mapped;
  int maps = mappings("libvessa.so", &mapped);
  int fds = entries("/proc/self/fd"), tasks = entries("/proc/self/task");
  check(!mapped, "nothing of libvessa.so stays mapped after the unloads");
  std::printf("descriptors %d -> %d, threads %d -> %d, mappings %d -> %d\n", fdsBefore, fds, tasksBefore, tasks,
              mapsBefore, maps);
  check(fds == fdsBefore, "no descriptor left behind by the load rounds");
  check(tasks == tasksBefore, "no thread left behind by the load rounds");
#ifndef __SANITIZE_ADDRESS__
  // A mapping left per round would add 39; the allocator's own may shift a
  // few. (The address checker's allocator maps as it goes: not counted there.)
  check(maps <= mapsBefore + 8, "no mapping left behind by the load rounds");
#endif
  check(true, "unload rounds");
  return g_failures == 0 ? 0 : 1;
}

// A child made by fork() has only the forking thread; every lock another
// thread held at that moment stays held in the child. The library must not
// leave the child waiting on one, as a host that forks workers (python's
// multiprocessing, a server's pre-fork) would find.
int forkRounds(const char* path) {
  g_lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!g_lib) {
    std::printf("FAILED dlopen: %s\n", dlerror());
    return 1;
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([&] {
      while (!stop.load()) allRounds();
    });
  constexpr int kChildren = 20;
  int hung = 0, failed = 0;
  for (int i = 0; i < kChildren; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(20);  // a child stuck on a lock is ended, and counted as hung
      bool ok = allRounds();
      std::thread second([&ok] { ok = allRounds() && ok; });
      second.join();
      _exit(ok ? 0 : 3);
    }
    if (pid < 0) {
      ++failed;
      continue;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++hung;
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  stop.store(true);
  for (auto& t : busy) t.join();
  std::printf("children %d, hung %d, failed %d\n", kChildren, hung, failed);
  check(hung == 0, "no child hung on a lock held at the fork");
  check(failed == 0, "every child used the library");
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: load_probe LIBRARY [unload|fork]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Nothing of ours may be in the process yet, or the load proves nothing.
  if (dlopen("libvessa_platform.so", RTLD_NOW | RTLD_NOLOAD)) {
    std::printf("FAILED the platform library was loaded before dlopen\n");
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[2], "unload") == 0) return unloadRounds(argv[1]);
  if (argc == 3 && std::strcmp(argv[2], "fork") == 0) return forkRounds(argv[1]);
  // A thread that runs before the load and one started after it each get
  // their own thread-local storage of the library, as the loading thread does.
  std::promise<void> loaded;
  bool earlyOk = false;
  std::thread early([&, go = loaded.get_future()]() mutable {
    go.wait();
    earlyOk = g_lib && heapRound() && textRound() && xmlRound();
  });
  g_lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  loaded.set_value();
  if (!g_lib) {
    early.join();
    std::printf("FAILED dlopen: %s\n", dlerror());
    return 1;
  }
  check(heapRound(), "heap blocks on the loading thread");
  check(textRound(), "text");
  check(xmlRound(), "XML parse");
  early.join();
  check(earlyOk, "heap, text and XML on a thread started before the load");
  bool lateOk = false;
  std::thread late([&] { lateOk = heapRound() && textRound() && xmlRound(); });
  late.join();
  check(lateOk, "heap, text and XML on a thread started after the load");
  return g_failures == 0 ? 0 : 1;
}
