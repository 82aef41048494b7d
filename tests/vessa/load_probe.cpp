// A host that knows nothing of the library until it loads it with dlopen, as a
// plug-in host or a foreign-function layer does: it links none of our code,
// so the library's thread-local storage is set up only at that late load.
// Each check prints one line; the exit status is 0 only when all passed.
//   load_probe <path of libvessa.so>
#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_probe LIBRARY\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Nothing of ours may be in the process yet, or the load proves nothing.
  if (dlopen("libvessa_platform.so", RTLD_NOW | RTLD_NOLOAD)) {
    std::printf("FAILED the platform library was loaded before dlopen\n");
    return 1;
  }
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
