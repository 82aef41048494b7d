// The FTP server against vsftpd: RETR and STOR of 1 GiB and LIST of a folder of
// 100,000 entries, each driven by libcurl in passive mode on loopback. Both
// servers serve the same temporary folder; vsftpd is started by this program
// on a loopback port with a temporary configuration and stopped at the end.
#include "bench_ratio.h"
#include "support/loopback.h"
#include "support/temp_folder.h"

#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/server.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kBig = 1LL << 30;
constexpr int kEntries = 100000;

// The folder both servers serve: a read-only root (vsftpd insists) with a
// writable "pub" holding the big file and the folder of many entries.
struct Fixture {
  support::TempFolder folder{"vessa_ftpbench"};
  fs::path top = folder.path(), root = top / "root", pub = root / "pub", empty = top / "empty";
  int ourPort = 0, peerPort = 0;
  FTPSERVER_ server;
  pid_t peer = -1;

  Fixture() {
    fs::create_directories(pub / "many");
    fs::create_directories(empty);
    {
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = (char)(i * 131 % 251);
      std::ofstream out(pub / "big.bin", std::ios::binary);
      for (int64_t done = 0; done < kBig; done += (int64_t)block.size()) out.write(block.data(), (long)block.size());
    }
    for (int i = 0; i < kEntries; ++i) {
      int fd = ::open((pub / "many" / ("entry_" + std::to_string(i) + ".dat")).c_str(), O_CREAT | O_WRONLY, 0644);
      if (fd >= 0) ::close(fd);
    }
    // Both servers start from a file system with nothing left to write back.
    ::sync();
    fs::permissions(pub, fs::perms::all);
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    FtpServer_Init(&server);
    ourPort = support::freeLoopbackPort();
    TcpServer_SetBindAddress(&server.tcp, "127.0.0.1");
    TcpServer_SetPort(&server.tcp, (uint32_t)ourPort);
    Utf8Str_AssignUtf8(&server.rootDirectory, root.c_str(), -1);
    server.allowAnonymous = 1;
    server.passivePortMin = 41000;
    server.passivePortMax = 41999;
    FtpServer_SetDefaultProcs(&server);
    TcpServer_Start(&server.tcp);

    peerPort = support::freeLoopbackPort();
    fs::path conf = top / "vsftpd.conf";
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << peerPort
                        << "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\nlocal_enable=NO\n"
                           "anon_root="
                        << root.string()
                        << "\nno_anon_password=YES\nwrite_enable=YES\nanon_upload_enable=YES\n"
                           "anon_other_write_enable=YES\nanon_umask=022\npasv_enable=YES\npasv_address=127.0.0.1\n"
                           "pasv_min_port=42000\npasv_max_port=42999\nconnect_from_port_20=NO\nsecure_chroot_dir="
                        << empty.string()
                        << "\nseccomp_sandbox=NO\nxferlog_enable=NO\nuse_localtime=YES\nmax_clients=20\n";
    std::string confText = conf.string();
    char* argv[] = {(char*)"/usr/sbin/vsftpd", confText.data(), nullptr};
    if (posix_spawn(&peer, argv[0], nullptr, nullptr, argv, environ) != 0) peer = -1;
    for (int i = 0; i < 100 && peer > 0 && !support::loopbackPortAnswers((uint16_t)peerPort); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Fixture() {
    FtpServer_Destroy(&server);
    if (peer > 0) {
      ::kill(peer, SIGTERM);
      ::waitpid(peer, nullptr, 0);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

size_t discard(char*, size_t size, size_t count, void* total) {
  *(int64_t*)total += (int64_t)(size * count);
  return size * count;
}

struct Source {
  int64_t left;
  std::vector<char> block;
};

size_t produce(char* out, size_t size, size_t count, void* user) {
  auto* s = (Source*)user;
  size_t n = size * count;
  if ((int64_t)n > s->left) n = (size_t)s->left;
  if (n > s->block.size()) n = s->block.size();
  std::memcpy(out, s->block.data(), n);
  s->left -= (int64_t)n;
  return n;
}

CURL* handle(const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
  return c;
}

int portOf(bool ours) { return ours ? fixture().ourPort : fixture().peerPort; }

std::string base(bool ours) { return "ftp://anonymous:x@127.0.0.1:" + std::to_string(portOf(ours)) + "/pub/"; }

// One download through a fresh handle; TOTAL gets the bytes that arrived.
CURLcode download(const std::string& url, int64_t& total) {
  total = 0;
  CURL* c = handle(url);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  return rc;
}

void Retrieve(benchmark::State& state, bool ours) {
  std::string url = base(ours) + "big.bin";
  for (auto _ : state) {
    int64_t total;
    CURLcode rc = download(url, total);
    if (rc != CURLE_OK || total != kBig) state.SkipWithError(curl_easy_strerror(rc));
  }
  state.SetBytesProcessed(state.iterations() * kBig);
}

// One upload of 1 GiB; false when it did not arrive whole.
bool upload(bool ours, const std::string& name) {
  Source src{kBig, std::vector<char>(1 << 20, 'u')};
  CURL* c = handle(base(ours) + name);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, produce);
  curl_easy_setopt(c, CURLOPT_READDATA, &src);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, (curl_off_t)kBig);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  std::error_code ec;
  return rc == CURLE_OK && fs::file_size(fixture().pub / name, ec) == (uintmax_t)kBig;
}

void Store(benchmark::State& state, bool ours) {
  // An untimed first upload: whichever server went first would otherwise pay
  // for the page cache making room.
  std::string warm = std::string("warm_") + (ours ? "vessa" : "peer") + ".bin";
  upload(ours, warm);
  std::error_code ec;
  fs::remove(fixture().pub / warm, ec);
  int n = 0;
  for (auto _ : state) {
    // The last upload's write-back must not slow this one down.
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
    std::string name = std::string("up_") + (ours ? "vessa" : "peer") + std::to_string(n++) + ".bin";
    bool ok = upload(ours, name);
    state.PauseTiming();
    if (!ok) state.SkipWithError("upload failed");
    fs::remove(fixture().pub / name, ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBig);
}

void List(benchmark::State& state, bool ours) {
  std::string url = base(ours) + "many/";
  for (auto _ : state) {
    int64_t total;
    CURLcode rc = download(url, total);
    if (rc != CURLE_OK || total < kEntries * 20) state.SkipWithError(curl_easy_strerror(rc));
  }
}

void BM_Retr_Vessa(benchmark::State& s) { Retrieve(s, true); }
void BM_Retr_Peer(benchmark::State& s) { Retrieve(s, false); }
void BM_Stor_Vessa(benchmark::State& s) { Store(s, true); }
void BM_Stor_Peer(benchmark::State& s) { Store(s, false); }
void BM_List_Vessa(benchmark::State& s) { List(s, true); }
void BM_List_Peer(benchmark::State& s) { List(s, false); }

BENCHMARK(BM_Retr_Vessa)->Name("retr_1GiB/vessa")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Retr_Peer)->Name("retr_1GiB/vsftpd")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stor_Vessa)->Name("stor_1GiB/vessa")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stor_Peer)->Name("stor_1GiB/vsftpd")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_List_Vessa)->Name("list_100k/vessa")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_List_Peer)->Name("list_100k/vsftpd")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  fixture();
  int r = vessa_bench::Main(argc, argv);
  curl_global_cleanup();
  return r;
}
