// Operation sequences over two byte-buffer handles, checked after every step
// against std::vector models: offsets and counts span the 32-bit extremes, and
// sources may be the buffer's own bytes or its own handle.
#include "vessa/core/membuf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  int32_t number() {
    static const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX - 1, INT32_MAX};
    uint8_t b = byte();
    if (b >= 250) return extremes[b - 250];
    return (int32_t)(int8_t)byte() + (b & 1 ? 0 : 16);
  }
};

Bytes bytesOf(MEMBUF_* const* h) {
  const uint8_t* d = MemBuf_Data(h);
  return Bytes(d, d + (*h ? (*h)->length : 0));
}

void modelInsert(Bytes& m, int32_t offset, const uint8_t* src, int32_t count) {
  if (!src || count < 1) return;
  int64_t o = offset, k = count;
  if (o < 0) {
    k += o;
    src -= o;
    o = 0;
  }
  if (k < 1 || std::max<int64_t>(o, (int64_t)m.size()) + k > INT32_MAX) return;
  Bytes copy(src, src + k);
  if ((size_t)o > m.size()) m.resize((size_t)o, 0);
  m.insert(m.begin() + o, copy.begin(), copy.end());
}

void modelDelete(Bytes& m, int32_t offset, int32_t count) {
  int64_t o = offset, k = count;
  if (o < 0) {
    k += o;
    o = 0;
  }
  if (k < 1 || (size_t)o >= m.size()) return;
  m.erase(m.begin() + o, m.begin() + (size_t)std::min<int64_t>(o + k, (int64_t)m.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  MEMBUF_* h[2] = {nullptr, nullptr};
  Bytes model[2];
  uint8_t pool[64];
  for (int i = 0; i < 64; ++i) pool[i] = (uint8_t)(i * 37 + 1);
  for (int step = 0; step < 64 && in.n; ++step) {
    uint8_t op = in.byte();
    int t = op & 1, o = t ^ 1;
    int32_t a = in.number(), b = in.number();
    int32_t count = std::min<int32_t>(b, 48);
    switch ((op >> 1) % 12) {
      case 0:
        MemBuf_AppendBytes(&h[t], pool, count);
        if (count > 0) model[t].insert(model[t].end(), pool, pool + count);
        break;
      case 1: {
        // From the buffer's own bytes, when it has that many.
        int32_t len = (int32_t)model[t].size();
        if (len == 0) break;
        int32_t from = (int32_t)((uint32_t)a % (uint32_t)len), k = std::min(count, len - from);
        Bytes copy(model[t].begin() + from, model[t].begin() + from + std::max(k, 0));
        MemBuf_AppendBytes(&h[t], MemBuf_Data(&h[t]) + from, k);
        if (k > 0) model[t].insert(model[t].end(), copy.begin(), copy.end());
        break;
      }
      case 2: {
        // An end that fits 32 bits but lies far out would only spend gigabytes on
        // both sides; ends past 32 bits (refused by the buffer) are kept.
        int64_t end = std::max<int64_t>(a, (int64_t)model[t].size()) + count;
        if (a >= 0 && end > (1 << 16) && end <= INT32_MAX) break;
        MemBuf_InsertBytes(&h[t], a, pool + 8, count);
        modelInsert(model[t], a, pool + 8, count);
        break;
      }
      case 3: {
        int32_t len = (int32_t)model[t].size();
        if (len == 0 || len >= 4096) break;  // repeated, it would double the buffer each step
        int32_t from = (int32_t)((uint32_t)b % (uint32_t)len), k = len - from;
        Bytes copy(model[t].begin() + from, model[t].end());
        MemBuf_InsertBytes(&h[t], a % 80, MemBuf_Data(&h[t]) + from, k);
        modelInsert(model[t], a % 80, copy.data(), k);
        break;
      }
      case 4:
        MemBuf_Delete(&h[t], a, b);
        modelDelete(model[t], a, b);
        break;
      case 5:
        if (model[t].size() < 4096) {
          MemBuf_AppendMemBuf(&h[t], &h[t]);
          Bytes copy = model[t];
          model[t].insert(model[t].end(), copy.begin(), copy.end());
        }
        break;
      case 6:
        if (model[t].size() < 4096) {
          Bytes copy = model[t];
          MemBuf_InsertMemBuf(&h[t], a % 80, &h[t]);
          modelInsert(model[t], a % 80, copy.data(), (int32_t)copy.size());
        }
        break;
      case 7:
        MemBuf_Assign(&h[t], &h[o]);
        model[t] = model[o];
        break;
      case 8: {
        int32_t n = std::min<int32_t>(b, 200);
        MemBuf_SetLength(&h[t], n);
        size_t keep = std::min<size_t>(model[t].size(), (size_t)std::max(n, 0));
        model[t].resize((size_t)std::max(n, 0));
        // Bytes past the old length hold nothing of meaning: take them as they are.
        const uint8_t* d = MemBuf_Data(&h[t]);
        for (size_t i = keep; i < model[t].size(); ++i) model[t][i] = d[i];
        break;
      }
      case 9: {
        int32_t c = std::min<int32_t>(b, 200);
        MemBuf_SetCapacity(&h[t], c);
        if (c < 0) model[t].clear();
        else if ((size_t)c < model[t].size()) model[t].resize((size_t)c);
        break;
      }
      case 10:
        if (!model[t].empty()) {
          MemBuf_GetBuffer(&h[t])[0] ^= 0xA5;
          model[t][0] ^= 0xA5;
        }
        break;
      case 11: {
        int r = MemBuf_Compare(&h[t], &h[o]);
        bool equalBytes = model[t] == model[o];
        if (equalBytes && h[t] && h[o] && r != 0) abort();
        if (!equalBytes && r == 0) abort();
        break;
      }
    }
    for (int i = 0; i < 2; ++i)
      if (bytesOf(&h[i]) != model[i]) abort();
  }
  MemBuf_Clear(&h[0]);
  MemBuf_Clear(&h[1]);
  return 0;
}
