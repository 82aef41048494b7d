// Runs every registered benchmark in one process and prints, for each pair
// named "<case>/vessa" and "<case>/<peer>", the ratio peer time / our time:
// above 1.0 we are faster than the peer a user would otherwise pick.
#pragma once
#include <benchmark/benchmark.h>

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
        std::printf("%-40s %-12s %9.2fx\n", key.c_str(), side.c_str(), t / ours->second);
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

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
