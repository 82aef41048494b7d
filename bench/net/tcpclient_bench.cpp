// The TCP client's reads and writes over loopback against plain BSD socket calls
// on the same connection shape: bulk writes, bulk reads, and the single-byte
// reads of a line-by-line reader.
#include "bench_ratio.h"
#include "support/loopback.h"

#include "vessa/net/tcpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kBulk = 16 << 20;
constexpr int kBytes = 64 << 10;

enum class PeerRole { Sink, Source };

// A loopback peer that reads everything (sink) or sends without end (source)
// until the connection goes away.
struct Connection {
  int listener = -1;
  int peer = -1;
  std::thread thread;
  TCPCLIENT_ client;
  int raw = -1;

  Connection(PeerRole role, bool ours) {
    listener = support::listenOnLoopback(1);
    uint16_t port = support::portOf(listener);
    thread = std::thread([this, role] {
      peer = ::accept(listener, nullptr, nullptr);
      std::vector<char> buf(1 << 16, 's');
      if (role == PeerRole::Sink) {
        while (::recv(peer, buf.data(), buf.size(), 0) > 0) {
        }
      } else {
        while (::send(peer, buf.data(), buf.size(), MSG_NOSIGNAL) > 0) {
        }
      }
    });
    TcpClient_Init(&client);
    if (ours) {
      TcpClient_SetHost(&client, "127.0.0.1");
      TcpClient_SetPort(&client, port);
      TcpClient_Connect(&client, -1);
    } else {
      raw = support::connectToLoopback(port);
      int one = 1;
      ::setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
  }
  ~Connection() {
    TcpClient_Destroy(&client);
    if (raw >= 0) ::close(raw);
    thread.join();
    ::close(peer);
    ::close(listener);
  }
};

template <bool Ours> void bulkWrite(benchmark::State& state) {
  Connection c(PeerRole::Sink, Ours);
  std::vector<char> block(1 << 16, 'w');
  for (auto _ : state) {
    for (int done = 0; done < kBulk;) {
      int n = Ours ? TcpClient_Write(&c.client, block.data(), (int32_t)block.size())
                   : (int)::send(c.raw, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        state.SkipWithError("write failed");
        return;
      }
      done += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBulk);
}
BENCHMARK(bulkWrite<true>)->Name("bulk_write_64k/vessa");
BENCHMARK(bulkWrite<false>)->Name("bulk_write_64k/bsd");

template <bool Ours> void bulkRead(benchmark::State& state) {
  Connection c(PeerRole::Source, Ours);
  std::vector<char> block(1 << 16);
  for (auto _ : state) {
    for (int done = 0; done < kBulk;) {
      int n = Ours ? TcpClient_Read(&c.client, block.data(), (int32_t)block.size(), 0)
                   : (int)::recv(c.raw, block.data(), block.size(), 0);
      if (n <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      done += n;
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBulk);
}
BENCHMARK(bulkRead<true>)->Name("bulk_read_64k/vessa");
BENCHMARK(bulkRead<false>)->Name("bulk_read_64k/bsd");

template <bool Ours> void byteReads(benchmark::State& state) {
  Connection c(PeerRole::Source, Ours);
  char ch;
  for (auto _ : state) {
    for (int done = 0; done < kBytes; ++done) {
      int n = Ours ? TcpClient_Read(&c.client, &ch, 1, 0) : (int)::recv(c.raw, &ch, 1, 0);
      if (n != 1) {
        state.SkipWithError("read failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBytes);
}
BENCHMARK(byteReads<true>)->Name("single_byte_reads/vessa");
BENCHMARK(byteReads<false>)->Name("single_byte_reads/bsd");

}  // namespace

VESSA_BENCH_MAIN()
