// AES decryption with fuzzed keys, initialisation vectors, positions, lengths
// and capacities, into buffers of exactly the stated size; both paths must give
// the same bytes, and what the library encrypts it decrypts again.
//
// VESSA_CPU_DISABLE is read once per process, so where the processor has the
// AES instructions the table-driven path runs in a copy of this program under
// VESSA_CPU_DISABLE=aes: each input goes to it over a pipe and its outputs
// come back to be held against the instruction path's.
#include "vessa/net/crypto/aes.h"
#include "vessa/net/crypto/aes_internal.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  std::vector<uint8_t> take(size_t k) {
    k = k < n ? k : n;
    std::vector<uint8_t> v(p, p + k);
    p += k;
    n -= k;
    return v;
  }
};

constexpr const char* kPeerMark = "VESSA_AES_FUZZ_PEER";
// Frames on the pipes: a 32-bit length, then the bytes. Inputs and outputs
// are a few times the fuzzer's input length at most.
constexpr uint32_t kFrameLimit = 1u << 26;

bool writeFrame(FILE* f, const std::vector<uint8_t>& v) {
  const uint32_t n = (uint32_t)v.size();
  return std::fwrite(&n, 4, 1, f) == 1 && (n == 0 || std::fwrite(v.data(), 1, n, f) == n) && std::fflush(f) == 0;
}

bool readFrame(FILE* f, std::vector<uint8_t>& v) {
  uint32_t n = 0;
  if (std::fread(&n, 4, 1, f) != 1 || n > kFrameLimit) return false;
  v.resize(n);
  return n == 0 || std::fread(v.data(), 1, n, f) == n;
}

// The copy on the table-driven path; null streams where there is none.
FILE* g_toPeer = nullptr;
FILE* g_fromPeer = nullptr;

// Starts the copy with the two pipes as its standard input and output.
void startPeer() {
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  int in[2], out[2];
  if (len <= 0 || pipe(in) != 0 || pipe(out) != 0) std::abort();
  self[len] = 0;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VESSA_CPU_DISABLE=", 18) != 0) env.push_back(*e);
  char disable[] = "VESSA_CPU_DISABLE=aes", mark[] = "VESSA_AES_FUZZ_PEER=1";
  env.push_back(disable);
  env.push_back(mark);
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {self, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, env.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  g_toPeer = fdopen(in[1], "wb");
  g_fromPeer = fdopen(out[0], "rb");
  if (!g_toPeer || !g_fromPeer) std::abort();
}

// The outputs of one input on this process's path, with the checks that hold
// on every path.
std::vector<uint8_t> run(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const uint8_t op = r.byte();
  std::vector<uint8_t> key = r.take(r.byte() % 48);
  const bool withIv = r.byte() & 1;
  std::vector<uint8_t> iv = r.take(16);
  iv.resize(16, 0);
  const int64_t position = (int64_t)(int8_t)r.byte() * 977 + (r.byte() & 1 ? INT64_C(0xFFFFFFF0) * 16 : 0);
  const int32_t slack = (int32_t)(int8_t)r.byte();
  std::vector<uint8_t> body = r.take(r.n);
  const int32_t n = (int32_t)body.size();
  const void* k = key.empty() ? nullptr : key.data();
  const int32_t kl = (int32_t)key.size();

  switch (op % 4) {
    case 0: {  // the random-block mode's decryption at any capacity
      int32_t capacity = n + slack < 0 ? 0 : n + slack;
      std::vector<uint8_t> out((size_t)capacity);
      int32_t got = Aes_DecryptRandomIv(body.data(), n, out.data(), capacity, k, kl);
      if (got < 0 || got > capacity || (got && got != n - 16)) std::abort();
      out.resize((size_t)got);
      return out;
    }
    case 1: {  // CBC with any length, in place or not
      std::vector<uint8_t> out(body.size()), inPlace = body;
      int32_t ok = Aes_CbcDecrypt(body.data(), out.data(), n, k, kl, withIv ? iv.data() : nullptr);
      if (ok != (n % 16 == 0)) std::abort();
      Aes_CbcDecrypt(inPlace.data(), inPlace.data(), n, k, kl, withIv ? iv.data() : nullptr);
      if (ok && inPlace != out) std::abort();
      return out;
    }
    case 2: {  // CTR at any position, the counter handed back
      std::vector<uint8_t> out(body.size()), counter = iv;
      if (!Aes_Ctr(body.data(), out.data(), n, k, kl, withIv ? counter.data() : nullptr, position)) std::abort();
      out.insert(out.end(), counter.begin(), counter.end());
      return out;
    }
    default: {  // what is encrypted decrypts again
      int32_t capacity = n + 32;
      std::vector<uint8_t> enc((size_t)capacity), back((size_t)n + 16);
      int32_t len = Aes_EncryptRandomIv(body.data(), n, enc.data(), capacity, k, kl);
      if (len != n + 16) std::abort();
      if (Aes_DecryptRandomIv(enc.data(), len, back.data(), len, k, kl) != n) std::abort();
      if (n && std::memcmp(back.data(), body.data(), (size_t)n) != 0) std::abort();
      return {};
    }
  }
}

}  // namespace

// The copy serves inputs until its parent closes the pipe; the parent starts
// it where this process takes the instruction path.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv(kPeerMark)) {
    for (std::vector<uint8_t> input; readFrame(stdin, input);)
      if (!writeFrame(stdout, run(input.data(), input.size()))) break;
    std::exit(0);
  }
  if (Aes_HasAesNi()) startPeer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> ours = run(data, size);
  if (g_toPeer) {
    std::vector<uint8_t> table;
    if (!writeFrame(g_toPeer, std::vector<uint8_t>(data, data + size)) || !readFrame(g_fromPeer, table)) std::abort();
    if (table != ours) std::abort();
  }
  return 0;
}
