// The HTTP server under wrk against nginx on the same machine in the same run:
// keep-alive, 8 and 64 connections, a small dynamic response and a 1 MiB
// static file. Both servers listen on 127.0.0.1 only; this program starts and
// stops them itself (nginx with a configuration written into a temporary
// folder). Each case is one wrk run; its time per request is reported, so the
// printed ratio is our requests/s over nginx's.
#include "bench_ratio.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

#include "vessa/core/utf8str.h"
#include "vessa/net/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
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
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kSmall[] = "hello from a small dynamic response\n";
constexpr size_t kFileSize = 1 << 20;
constexpr int kSeconds = 3;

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
  TcpServer_SetWorkers(&g_server.tcp, 72, 128);
  HttpServer_SetRequestProc(&g_server, handle);
  if (!TcpServer_Start(&g_server.tcp)) return false;
  g_serverUp = true;
  g_ourPort = support::portOf(g_server.tcp.listenSocket);

  g_nginxPort = support::freeLoopbackPort();
  std::string conf = "worker_processes auto;\ndaemon off;\npid " + (g_dir / "nginx.pid").string() +
                     ";\nerror_log " + (g_dir / "error.log").string() +
                     " crit;\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n sendfile on;\n"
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

// One wrk run: its requests per second, 0 when it failed or saw errors.
double wrk(unsigned short port, const char* path, int connections) {
  std::string cmd = "wrk -t" + std::to_string(connections < 8 ? connections : 4) + " -c" +
                    std::to_string(connections) + " -d" + std::to_string(kSeconds) + "s http://127.0.0.1:" +
                    std::to_string(port) + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  if (out.find("Non-2xx") != std::string::npos || out.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "%s", out.c_str());
  }
  size_t at = out.find("Requests/sec:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 13);
}

void run(benchmark::State& state, bool ours, const char* what, int connections) {
  unsigned short port = ours ? g_ourPort : g_nginxPort;
  if (!port || (!ours && g_nginx <= 0)) {
    state.SkipWithError("server not running");
    return;
  }
  const char* path = std::strcmp(what, "file") == 0 ? "/file.bin" : "/small";
  for (auto _ : state) {
    double rps = wrk(port, path, connections);
    if (rps <= 0) {
      state.SkipWithError("wrk failed");
      return;
    }
    state.SetIterationTime(1.0 / rps);
    state.counters["req/s"] = rps;
  }
}

void registerAll() {
  for (const char* what : {"small", "file"})
    for (int c : {8, 64})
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
  if (!setUp()) {
    std::fprintf(stderr, "httpserver_bench: set-up failed\n");
    tearDown();
    return 1;
  }
  registerAll();
  int result = vessa_bench::Main(argc, argv);
  tearDown();
  return result;
}
