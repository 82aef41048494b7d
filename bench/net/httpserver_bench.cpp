// The HTTP server under wrk against nginx on the same machine in the same run:
// keep-alive, a small dynamic response and a 1 MiB static file, at 8 and 64
// connections and at 1,024 and 4,096 (the tail under many connections). Both
// servers listen on 127.0.0.1 only; this program starts and stops them itself
// (nginx with a configuration written into a temporary folder). Ours runs with
// 8 workers and room for 10,000 connections, nginx with worker_connections
// 10000; the descriptor limit of this process (inherited by nginx and wrk) is
// raised to its hard limit. Each case is one wrk run (4 threads); its time
// per request is reported, so the printed ratio is our requests/s over
// nginx's. Each case also prints wrk's 99th percentile latency and its
// time-outs, and a table of p99 side by side follows the ratios. Neither peer
// allocates in this process, so the heap's trim and mmap thresholds do not
// bear on the figures.
#include "bench_ratio.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

#include "vessa/core/utf8str.h"
#include "vessa/net/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kSmall[] = "hello from a small dynamic response\n";
constexpr size_t kFileSize = 1 << 20;
constexpr int kSeconds = 3;
// The many-connection cases run longer: wrk's connections are made during the
// first moments, and the tail needs requests enough to show.
constexpr int kManySeconds = 6;
constexpr int kManyFrom = 1024;
constexpr int kWorkers = 8;
constexpr int kMaxConnections = 10000;

std::optional<support::TempFolder> g_folder;
fs::path g_dir;
std::u16string g_file;  // the 1 MiB file, for our server
unsigned short g_ourPort = 0, g_nginxPort = 0;
pid_t g_nginx = -1;
HTTPSERVER_ g_server;
bool g_serverUp = false;

void handle(HTTPSERVER_*, HTTPREQUEST_* r) {
  if (r->path && Utf8Str_EqualsText(&r->path, "/file.bin", -1)) {
    HttpServer_SendFile(r, g_file.c_str(), 0);
    return;
  }
  ARRAY_* h = &r->message.responseHeaders;
  char length[16];
  std::snprintf(length, sizeof length, "%zu", sizeof(kSmall) - 1);
  HttpMsg_SetHeader(h, "Content-Type", 12, "text/plain", 10);
  HttpMsg_SetHeader(h, "Content-Length", 14, length, -1);
  if (HttpServer_SendResponse(r, "200", "OK") > 0) TcpClient_Write(r->connection, kSmall, sizeof(kSmall) - 1);
}

bool setUp() {
  // Under /tmp whatever TMPDIR says: nginx's workers run as another user.
  g_folder.emplace("vessa_httpbench", "/tmp");
  if (!g_folder->made()) return false;
  g_dir = g_folder->path();
  ::chmod(g_dir.c_str(), 0755);
  fs::create_directories(g_dir / "www");
  std::string blob(kFileSize, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = (char)(i * 131 % 251);
  std::ofstream(g_dir / "www" / "file.bin", std::ios::binary) << blob;
  for (char c : (g_dir / "www" / "file.bin").string()) g_file += (char16_t)(unsigned char)c;

  HttpServer_Init(&g_server);
  TcpServer_SetBindAddress(&g_server.tcp, "127.0.0.1");
  TcpServer_SetPort(&g_server.tcp, 0);
  TcpServer_SetWorkers(&g_server.tcp, kWorkers, kMaxConnections);
  HttpServer_SetRequestProc(&g_server, handle);
  if (!TcpServer_Start(&g_server.tcp)) return false;
  g_serverUp = true;
  g_ourPort = support::portOf(g_server.tcp.listenSocket);

  g_nginxPort = support::freeLoopbackPort();
  std::string conf = "worker_processes auto;\ndaemon off;\npid " + (g_dir / "nginx.pid").string() +
                     ";\nerror_log " + (g_dir / "error.log").string() +
                     " crit;\nevents { worker_connections " + std::to_string(kMaxConnections) + "; }\nhttp {\n access_log off;\n sendfile on;\n"
                     " tcp_nopush on;\n keepalive_requests 100000000;\n keepalive_timeout 60;\n"
                     " client_body_temp_path " + (g_dir / "body").string() + ";\n"
                     " types { application/octet-stream bin; }\n"
                     " server {\n  listen 127.0.0.1:" + std::to_string(g_nginxPort) + ";\n  root " +
                     (g_dir / "www").string() + ";\n  location = /small { default_type text/plain; return 200 \"" +
                     std::string(kSmall, sizeof(kSmall) - 2) + "\\n\"; }\n }\n}\n";
  std::ofstream(g_dir / "nginx.conf") << conf;
  std::string confPath = (g_dir / "nginx.conf").string(), prefix = g_dir.string() + "/";
  const char* argv[] = {"nginx", "-p", prefix.c_str(), "-c", confPath.c_str(), nullptr};
  if (posix_spawn(&g_nginx, "/usr/sbin/nginx", nullptr, nullptr, (char* const*)argv, environ) != 0) {
    g_nginx = -1;
    return true;  // the nginx cases report the failure
  }
  for (int i = 0; i < 100 && !support::loopbackPortAnswers(g_nginxPort); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

void tearDown() {
  if (g_nginx > 0) {
    ::kill(g_nginx, SIGQUIT);
    int status;
    for (int i = 0; i < 100 && waitpid(g_nginx, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(g_nginx, &status, WNOHANG) == 0) {
      ::kill(g_nginx, SIGKILL);
      waitpid(g_nginx, &status, 0);
    }
  }
  if (g_serverUp) HttpServer_Destroy(&g_server);
  g_folder.reset();
}

// What one wrk run reports.
struct WrkResult {
  double rps = 0;       // 0 when the run failed
  double p99Ms = -1;    // -1 when wrk printed none
  long timeouts = 0;
};

// A latency as wrk prints it ("812.00us", "1.25ms", "2.01s", "1.00m"), in ms.
double latencyMs(const char* text) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return -1;
  if (std::strncmp(end, "us", 2) == 0) return v / 1000;
  if (std::strncmp(end, "ms", 2) == 0) return v;
  if (std::strncmp(end, "s", 1) == 0) return v * 1000;
  if (std::strncmp(end, "m", 1) == 0) return v * 60000;
  return -1;
}

// One wrk run: its requests per second, 99th percentile and time-outs.
WrkResult wrk(unsigned short port, const char* path, int connections) {
  int seconds = connections >= kManyFrom ? kManySeconds : kSeconds;
  std::string cmd = "wrk --latency -t" + std::to_string(connections < 8 ? connections : 4) + " -c" +
                    std::to_string(connections) + " -d" + std::to_string(seconds) + "s http://127.0.0.1:" +
                    std::to_string(port) + path + " 2>&1";
  WrkResult result;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return result;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "%s", out.c_str());
  }
  size_t at = out.find("Requests/sec:");
  if (at == std::string::npos) return result;
  result.rps = std::atof(out.c_str() + at + 13);
  at = out.find("\n     99%");
  if (at != std::string::npos) {
    const char* q = out.c_str() + at + 10;
    while (*q == ' ') ++q;
    result.p99Ms = latencyMs(q);
  }
  at = out.find("timeout ");
  if (at != std::string::npos) result.timeouts = std::atol(out.c_str() + at + 8);
  return result;
}

// p99 (ms) and time-outs of every case run, by case and side, for the table.
struct Tail {
  double p99Ms;
  long timeouts;
};
std::map<std::string, std::map<std::string, Tail>> g_tails;

void printTails() {
  std::printf("\n%-24s %12s %12s %10s %16s\n", "case", "p99 vessa", "p99 nginx", "ratio", "time-outs v/n");
  for (const auto& [key, sides] : g_tails) {
    auto ours = sides.find("vessa"), peer = sides.find("nginx");
    if (ours == sides.end() || peer == sides.end()) continue;
    double ratio = peer->second.p99Ms > 0 ? ours->second.p99Ms / peer->second.p99Ms : 0;
    std::printf("%-24s %10.2fms %10.2fms %9.2fx %8ld/%ld\n", key.c_str(), ours->second.p99Ms, peer->second.p99Ms,
                ratio, ours->second.timeouts, peer->second.timeouts);
  }
}

// Room for every connection of the largest case on both ends, for this
// process and for nginx and wrk, which inherit the limit.
void raiseDescriptorLimit() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return;
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}

void run(benchmark::State& state, bool ours, const char* what, int connections) {
  unsigned short port = ours ? g_ourPort : g_nginxPort;
  if (!port || (!ours && g_nginx <= 0)) {
    state.SkipWithError("server not running");
    return;
  }
  const char* path = std::strcmp(what, "file") == 0 ? "/file.bin" : "/small";
  for (auto _ : state) {
    WrkResult got = wrk(port, path, connections);
    if (got.rps <= 0) {
      state.SkipWithError("wrk failed");
      return;
    }
    state.SetIterationTime(1.0 / got.rps);
    state.counters["req/s"] = got.rps;
    state.counters["p99_ms"] = got.p99Ms;
    state.counters["timeouts"] = (double)got.timeouts;
    g_tails[std::string(what) + "/c" + std::to_string(connections)][ours ? "vessa" : "nginx"] = {got.p99Ms,
                                                                                                got.timeouts};
  }
}

void registerAll() {
  for (const char* what : {"small", "file"})
    for (int c : {8, 64, 1024, 4096})
      for (bool ours : {true, false}) {
        std::string name = std::string(what) + "/" + (ours ? "vessa" : "nginx") + "/c" + std::to_string(c);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { run(s, ours, what, c); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit();
  if (!setUp()) {
    std::fprintf(stderr, "httpserver_bench: set-up failed\n");
    tearDown();
    return 1;
  }
  registerAll();
  int result = vessa_bench::Main(argc, argv);
  printTails();
  tearDown();
  return result;
}
