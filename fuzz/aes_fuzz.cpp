// AES decryption with fuzzed keys, initialisation vectors, positions, lengths
// and capacities, into buffers of exactly the stated size; both paths must give
// the same bytes, and what the library encrypts it decrypts again.
#include "vessa/net/crypto/aes.h"
#include "vessa/net/crypto/aes_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Every operation once on each path; the outputs must agree.
template <class F> std::vector<uint8_t> onBothPaths(F&& f) {
  static const bool hasNi = Aes_HasAesNi();
  vessa::aes::setFlag(0);
  std::vector<uint8_t> soft = f();
  if (hasNi) {
    vessa::aes::setFlag(1);
    if (f() != soft) std::abort();
  }
  return soft;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
      onBothPaths([&] {
        std::vector<uint8_t> out((size_t)capacity);
        int32_t got = Aes_DecryptRandomIv(body.data(), n, out.data(), capacity, k, kl);
        if (got < 0 || got > capacity || (got && got != n - 16)) std::abort();
        out.resize((size_t)got);
        return out;
      });
      break;
    }
    case 1: {  // CBC with any length, in place or not
      onBothPaths([&] {
        std::vector<uint8_t> out(body.size()), inPlace = body;
        int32_t ok = Aes_CbcDecrypt(body.data(), out.data(), n, k, kl, withIv ? iv.data() : nullptr);
        if (ok != (n % 16 == 0)) std::abort();
        Aes_CbcDecrypt(inPlace.data(), inPlace.data(), n, k, kl, withIv ? iv.data() : nullptr);
        if (ok && inPlace != out) std::abort();
        return out;
      });
      break;
    }
    case 2: {  // CTR at any position, the counter handed back
      onBothPaths([&] {
        std::vector<uint8_t> out(body.size()), counter = iv;
        if (!Aes_Ctr(body.data(), out.data(), n, k, kl, withIv ? counter.data() : nullptr, position)) std::abort();
        out.insert(out.end(), counter.begin(), counter.end());
        return out;
      });
      break;
    }
    default: {  // what is encrypted decrypts again
      int32_t capacity = n + 32;
      std::vector<uint8_t> enc((size_t)capacity), back((size_t)n + 16);
      int32_t len = Aes_EncryptRandomIv(body.data(), n, enc.data(), capacity, k, kl);
      if (len != n + 16) std::abort();
      if (Aes_DecryptRandomIv(enc.data(), len, back.data(), len, k, kl) != n) std::abort();
      if (n && std::memcmp(back.data(), body.data(), (size_t)n) != 0) std::abort();
      break;
    }
  }
  return 0;
}
