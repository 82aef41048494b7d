// Memory and buffer stream operation sequences against a model: a byte vector
// with a position, the memory stream's growth rule and the buffer stream's
// refusal of writes.
#include "vessa/core/error.h"
#include "vessa/core/stream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail() { std::abort(); }

struct Model {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MEM_STREAM_ m;
  MemStream_Init(&m.stream);
  Model mm;
  std::vector<uint8_t> fixed(data, data + size);
  BUF_STREAM_ b;
  BufStream_Init(&b.stream, fixed.data(), (int64_t)fixed.size());
  Model bm{fixed, 0};
  uint8_t buf[4096];
  for (size_t i = 0; i + 3 <= size; i += 3) {
    uint8_t op = data[i];
    int32_t count = (int32_t)(data[i + 1] | data[i + 2] << 8) - 256;  // some negative counts too
    bool onBuf = op & 0x80;
    STREAM_* s = onBuf ? &b.stream : &m.stream;
    Model& md = onBuf ? bm : mm;
    switch (op % 5) {
      case 0: {  // write
        const void* src = op & 0x40 ? nullptr : data;
        int32_t c = count > (int32_t)size ? (int32_t)size : count;
        int32_t got = s->procs.write(s, src, c);
        if (onBuf || c < 1) {
          if (got != 0) fail();
          break;
        }
        if (got != c) fail();
        if (md.position + c > (int64_t)md.bytes.size()) md.bytes.resize((size_t)(md.position + c), 0);
        if (src) std::memcpy(md.bytes.data() + md.position, src, (size_t)c);
        md.position += c;
        break;
      }
      case 1: {  // read
        int32_t c = count > (int32_t)sizeof buf ? (int32_t)sizeof buf : count;
        void* dst = op & 0x40 ? nullptr : buf;
        int32_t got = s->procs.read(s, dst, c);
        int64_t left = (int64_t)md.bytes.size() - md.position;
        int32_t want = c < 1 ? 0 : (int32_t)(left < c ? left : c);
        if (got != want) fail();
        if (dst && got > 0 && std::memcmp(buf, md.bytes.data() + md.position, (size_t)got)) fail();
        md.position += got;
        break;
      }
      case 2: {  // seek
        int64_t to = (int64_t)count * 3;
        int64_t got = s->procs.seek(s, to);
        int64_t want = to < 0 ? 0 : to > (int64_t)md.bytes.size() ? (int64_t)md.bytes.size() : to;
        if (got != want) fail();
        md.position = want;
        break;
      }
      case 3:  // scratch
        Stream_ReserveScratch(s, count);
        break;
      case 4:  // copy from the buffer stream into the memory stream, or clear
        if (onBuf) {
          MemStream_Clear(&m.stream);
          mm = Model{};
        } else {
          int32_t c = count;
          int32_t got = Stream_Copy(&b.stream, &m.stream, c);
          std::vector<uint8_t> piece;
          if (c < 0) {
            bm.position = 0;
            c = (int32_t)bm.bytes.size();
          }
          int64_t left = (int64_t)bm.bytes.size() - bm.position;
          int32_t n = c <= 0 ? 0 : (int32_t)(left < c ? left : c);
          if (got != n) fail();
          if (mm.position + n > (int64_t)mm.bytes.size()) mm.bytes.resize((size_t)(mm.position + n), 0);
          if (n > 0) std::memcpy(mm.bytes.data() + mm.position, bm.bytes.data() + bm.position, (size_t)n);
          mm.position += n;
          bm.position += n;
        }
        break;
    }
    if (m.data.size != (int64_t)mm.bytes.size() || m.data.position != mm.position) fail();
    if (m.data.capacity < m.data.size) fail();
    if (mm.bytes.size() && std::memcmp(m.data.buffer, mm.bytes.data(), mm.bytes.size())) fail();
    if (b.data.position != bm.position) fail();
  }
  m.stream.procs.close(&m.stream);
  b.stream.procs.close(&b.stream);
  return 0;
}
