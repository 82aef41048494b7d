// The HTTP client's GET of a large body into a memory stream against libcurl, both
// from the same loopback server in this process over a kept-alive connection, and
// both writing into the same kind of memory stream.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"
#include "support/loopback.h"

#include "vessa/core/stream.h"
#include "vessa/net/http/client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kBody = 100LL << 20;

// Answers every request on a connection with the same body, until the client
// goes away; one thread per connection.
class Server {
 public:
  Server() : body_((size_t)kBody) {
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = (char)(i % 251);
    listener_ = support::listenOnLoopback(8);
    port_ = support::portOf(listener_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        workers_.emplace_back([this, s] { serve(s); });
      }
    });
  }
  ~Server() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve(int s) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(kBody) + "\r\n\r\n";
    std::string got;
    char buf[4096];
    for (;;) {
      while (got.find("\r\n\r\n") == std::string::npos) {
        long n = ::recv(s, buf, sizeof(buf), 0);
        if (n <= 0) {
          ::close(s);
          return;
        }
        got.append(buf, (size_t)n);
      }
      got.erase(0, got.find("\r\n\r\n") + 4);
      if (!sendAll(s, head.data(), head.size()) || !sendAll(s, body_.data(), body_.size())) break;
    }
    ::close(s);
  }
  static bool sendAll(int s, const char* p, size_t n) {
    while (n) {
      long r = ::send(s, p, n, MSG_NOSIGNAL);
      if (r <= 0) return false;
      p += r;
      n -= (size_t)r;
    }
    return true;
  }

  std::vector<char> body_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

Server& server() {
  static Server s;
  return s;
}

// Both sides write into one memory stream each, grown by a first transfer and
// rewound before every measured one, so the page faults of a fresh 100 MiB block
// do not drown the transfer itself.
struct Sink {
  MEM_STREAM_ m;
  Sink() { MemStream_Init(&m.stream); }
  ~Sink() { m.stream.procs.close(&m.stream); }
  STREAM_* rewound() {
    m.stream.procs.seek(&m.stream, 0);
    return &m.stream;
  }
};

void getVessa(benchmark::State& state) {
  HTTPCLIENT_ c;
  HttpClient_Init(&c);
  std::string url = server().url();
  Sink sink;
  HttpClient_Get(&c, url.c_str(), sink.rewound(), nullptr, nullptr);
  for (auto _ : state) {
    int32_t r = HttpClient_Get(&c, url.c_str(), sink.rewound(), nullptr, nullptr);
    if (r != kBody) state.SkipWithError("short body");
  }
  HttpClient_Destroy(&c);
  state.SetBytesProcessed(state.iterations() * kBody);
}

size_t intoStream(char* data, size_t size, size_t count, void* stream) {
  auto* s = (STREAM_*)stream;
  return (size_t)s->procs.write(s, data, (int32_t)(size * count));
}

void getCurl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  std::string url = server().url();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, intoStream);
  Sink sink;
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink.rewound());
  curl_easy_perform(curl);
  for (auto _ : state) {
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink.rewound());
    if (curl_easy_perform(curl) != CURLE_OK || sink.m.data.position != kBody) state.SkipWithError("curl failed");
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(state.iterations() * kBody);
}

BENCHMARK(getVessa)->Name("get_100MiB_into_memory/vessa")->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(getCurl)->Name("get_100MiB_into_memory/libcurl")->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vessa_bench::WarmPeerHeaps();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int r = vessa_bench::Main(argc, argv);
  curl_global_cleanup();
  return r;
}
