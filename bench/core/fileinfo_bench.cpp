// Listing a folder of 10,000 files against readdir + fnmatch + stat, and
// loading a 100 MiB file whole against a plain read() loop.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "support/temp_folder.h"

#include "vessa/core/array.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/mem.h"
#include "vessa/core/membuf_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One scratch folder for the whole run, removed at exit.
struct Scratch {
  support::TempFolder folder{"vessa-bench"};
  fs::path root = folder.path();
  Scratch() {
    fs::create_directories(root / "list");
    for (int i = 0; i < 10000; ++i) {
      int fd = ::open((root / "list" / ("file" + std::to_string(i) + (i % 10 ? ".dat" : ".txt"))).c_str(),
                      O_CREAT | O_WRONLY, 0644);
      ::close(fd);
    }
    std::vector<char> block(1 << 20, 'x');
    int fd = ::open((root / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    for (int i = 0; i < 100; ++i) (void)!::write(fd, block.data(), block.size());
    ::close(fd);
  }
  std::u16string wide(const fs::path& p) const {
    std::u16string out;
    for (char c : p.string()) out += (char16_t)c;
    return out;
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void* newInfo() { return FileInfo_Init(static_cast<FILEINFO_*>(Mem_Alloc(sizeof(FILEINFO_)))); }
void freeInfo(void* p) {
  FileInfo_Release(static_cast<FILEINFO_*>(p));
  Mem_Free(p);
}

void listOurs(benchmark::State& state) {
  std::u16string pattern = scratch().wide(scratch().root / "list" / "*.dat");
  for (auto _ : state) {
    ARRAY_ list;
    Array_Init(&list, newInfo, freeInfo);
    benchmark::DoNotOptimize(File_List(pattern.c_str(), -1, &list));
    Array_Destroy(&list);
  }
}
BENCHMARK(listOurs)->Name("list_10000/vessa")->Unit(benchmark::kMillisecond);

struct Entry {
  std::string name;
  uint64_t size;
  time_t written;
};

void listReaddir(benchmark::State& state) {
  std::string folder = (scratch().root / "list").string();
  for (auto _ : state) {
    std::vector<Entry> list;
    DIR* d = opendir(folder.c_str());
    while (struct dirent* e = readdir(d)) {
      if (fnmatch("*.dat", e->d_name, FNM_CASEFOLD) != 0) continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      list.push_back({e->d_name, (uint64_t)st.st_size, st.st_mtime});
    }
    closedir(d);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(listReaddir)->Name("list_10000/readdir")->Unit(benchmark::kMillisecond);

void loadOurs(benchmark::State& state) {
  std::u16string path = scratch().wide(scratch().root / "big.bin");
  for (auto _ : state) {
    MEMBUF_* buf = nullptr;
    MemBuf_LoadFile(&buf, path.c_str());
    benchmark::DoNotOptimize(MemBuf_Data(&buf));
    MemBuf_Release(&buf);
  }
  state.SetBytesProcessed(state.iterations() * (100LL << 20));
}
BENCHMARK(loadOurs)->Name("load_100MiB/vessa")->Unit(benchmark::kMillisecond);

void loadRead(benchmark::State& state) {
  std::string path = (scratch().root / "big.bin").string();
  for (auto _ : state) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    fstat(fd, &st);
    char* p = static_cast<char*>(std::malloc(st.st_size));
    for (off_t got = 0; got < st.st_size;) {
      ssize_t n = ::read(fd, p + got, st.st_size - got);
      if (n <= 0) break;
      got += n;
    }
    ::close(fd);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetBytesProcessed(state.iterations() * (100LL << 20));
}
BENCHMARK(loadRead)->Name("load_100MiB/read")->Unit(benchmark::kMillisecond);

}  // namespace

VESSA_BENCH_MAIN_WARM_HEAPS()
