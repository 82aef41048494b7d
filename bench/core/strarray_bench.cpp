// Loading a 50 MiB UTF-8 text file into a UTF-16 string array against reading
// it with getline and converting every line with iconv into a vector.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/strarray.h"
#include "vessa/core/unistr.h"

#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_path;

void* newSlot() { return new (std::nothrow) UNISTR_*(nullptr); }
void freeSlot(void* e) {
  UniStr_Release(static_cast<UNISTR_**>(e));
  delete static_cast<UNISTR_**>(e);
}

void makeFile() {
  if (!g_path.empty()) return;
  const char* t = getenv("TMPDIR");
  g_path = std::string(t ? t : "/tmp") + "/vessa_strarray_bench_" + std::to_string(getpid()) + ".txt";
  FILE* f = std::fopen(g_path.c_str(), "wb");
  const char* words[] = {"label", "\xed\x95\x9c\xea\xb8\x80", "queue", "caf\xc3\xa9", "printer=", "12345"};
  size_t written = 0;
  unsigned x = 1;
  while (written < (50u << 20)) {
    std::string line;
    int n = 3 + (int)(x % 12);
    for (int k = 0; k < n; ++k) {
      x = x * 1103515245u + 12345u;
      line += words[(x >> 16) % 6];
      line += ' ';
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), f);
    written += line.size();
  }
  std::fclose(f);
}

int64_t loadOnce(const std::u16string& path) {
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  UniStrArray_LoadFile(&a, path.c_str(), 65001);
  int64_t lines = a.count;
  Array_Destroy(&a);
  return lines;
}

void loadOurs(benchmark::State& state) {
  makeFile();
  std::u16string path(g_path.begin(), g_path.end());
  // One untimed load first, as for the peer: a single timed run would
  // otherwise charge whichever case runs first for the process's first touch
  // of a few hundred MiB of heap, which the other then reuses.
  int64_t lines = loadOnce(path);
  for (auto _ : state) lines += loadOnce(path);
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * (int64_t)(50 << 20));
}

int64_t getlineOnce() {
  std::vector<std::u16string> out;
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  FILE* f = std::fopen(g_path.c_str(), "rb");
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  std::vector<char16_t> buf;
  while ((n = getline(&line, &cap, f)) >= 0) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    buf.resize((size_t)n + 1);
    char* in = line;
    size_t inLeft = (size_t)n;
    char* o = reinterpret_cast<char*>(buf.data());
    size_t outLeft = buf.size() * 2;
    iconv(cd, &in, &inLeft, &o, &outLeft);
    out.emplace_back(buf.data(), (buf.size() * 2 - outLeft) / 2);
  }
  free(line);
  std::fclose(f);
  iconv_close(cd);
  return (int64_t)out.size();
}

void loadGetline(benchmark::State& state) {
  makeFile();
  int64_t lines = getlineOnce();  // untimed, as in loadOurs
  for (auto _ : state) lines += getlineOnce();
  benchmark::DoNotOptimize(lines);
  state.SetBytesProcessed(state.iterations() * (int64_t)(50 << 20));
}

BENCHMARK(loadOurs)->Name("load_utf8_50mib/vessa")->Unit(benchmark::kMillisecond);
BENCHMARK(loadGetline)->Name("load_utf8_50mib/getline_iconv")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vessa_bench::WarmPeerHeaps();
  int rc = vessa_bench::Main(argc, argv);
  if (!g_path.empty()) unlink(g_path.c_str());
  return rc;
}
