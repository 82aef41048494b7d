// Runs every registered benchmark in one process and prints, for each pair
// named "<case>/vessa" and "<case>/<peer>", the ratio peer time / our time:
// above 1.0 we are faster than the peer a user would otherwise pick. A case
// that sets the counter "entries" (how many entries one iteration handles)
// also gets each side's time per entry printed beside its ratio.
#pragma once
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vessa_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // "case/side[/args...]": the side is the second component, the rest names the case.
      std::string name = r.benchmark_name();
      std::vector<std::string> parts;
      for (size_t at = 0;;) {
        size_t slash = name.find('/', at);
        parts.push_back(name.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
      }
      if (parts.size() < 2) continue;
      std::string side = parts[1], key = parts[0];
      for (size_t i = 2; i < parts.size(); ++i) key += "/" + parts[i];
      times_[key][side] = r.GetAdjustedRealTime();
      auto entries = r.counters.find("entries");
      if (entries != r.counters.end() && entries->second.value > 0 && r.iterations > 0)
        perEntry_[key][side] = r.real_accumulated_time * 1e9 / (double)r.iterations / entries->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\n%-40s %-12s %10s\n", "case", "peer", "ratio");
    for (const auto& [key, sides] : times_) {
      auto ours = sides.find("vessa");
      if (ours == sides.end() || ours->second <= 0) continue;
      for (const auto& [side, t] : sides) {
        if (side == "vessa") continue;
        std::printf("%-40s %-12s %9.2fx", key.c_str(), side.c_str(), t / ours->second);
        auto per = perEntry_.find(key);
        if (per != perEntry_.end() && per->second.count("vessa") && per->second.count(side))
          std::printf("   ns/entry %.1f (ours) %.1f (%s)", per->second.at("vessa"), per->second.at(side), side.c_str());
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
  std::map<std::string, std::map<std::string, double>> perEntry_;
};

// Keeps glibc's freed memory in the process for every side. With its default
// settings malloc hands freed memory back to the kernel (trimming the top of
// its arena, unmapping each block above 128 KiB), so a peer that frees its
// tree after each repetition pays the page faults of a fresh one on the next,
// where a long-running program, and our heap, find their memory in place.
// Both thresholds are raised as far as glibc allows: nothing is trimmed, and
// only blocks above 32 MiB are still mapped one by one (a bench that needs a
// buffer that large makes it once and reuses it on both sides). Set once per
// process; the later calls do nothing.
inline void WarmPeerHeaps() {
  static const bool done = [] {
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return true;
  }();
  (void)done;
}

inline int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vessa_bench

#define VESSA_BENCH_MAIN() \
  int main(int argc, char** argv) { return vessa_bench::Main(argc, argv); }

// The main of a bench whose peer allocates: both sides run with warm heaps.
#define VESSA_BENCH_MAIN_WARM_HEAPS()      \
  int main(int argc, char** argv) {         \
    vessa_bench::WarmPeerHeaps();           \
    return vessa_bench::Main(argc, argv);   \
  }
