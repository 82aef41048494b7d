// Percent-encoding and decoding over byte text. Output goes through a 1 KiB
// block appended to the handle whenever the next piece would not fit, with the
// handle's room reserved once up front so that long texts are not regrown per
// block.
#include "vessa/net/url.h"

#include "platform/ascii.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"

#include <climits>
#include <cstring>

namespace {

constexpr int kBlock = 1024;
constexpr char kHex[] = "0123456789ABCDEF";

struct Tables {
  uint8_t cls[256];       // 0 alphanumeric, 2 "-._~", 255 the rest
  uint8_t pathCopy[256];  // 1 where the path encoding copies the byte
  int8_t hex[256];        // digit value, -1 for a non-digit
  constexpr Tables() : cls(), pathCopy(), hex() {
    for (int b = 0; b < 256; ++b) {
      bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      cls[b] = alnum ? 0 : (b == '-' || b == '.' || b == '_' || b == '~') ? 2 : 255;
      bool special = false;
      for (const char* s = "*<>%\"{}|\\^`/"; *s; ++s) special |= (uint8_t)*s == b;
      pathCopy[b] = b >= 0x20 && b <= 0x7F && !special;
      hex[b] = (int8_t)platform::ascii::hexValue(b);
    }
  }
};
constexpr Tables kT;

class Sink {
 public:
  explicit Sink(UTF8STR_** out) : out_(out) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  void put(uint8_t b) {
    if (n_ == kBlock) flush();
    buf_[n_++] = (char)b;
  }
  void escape(uint8_t b) {
    if (n_ > kBlock - 3) flush();
    buf_[n_] = '%';
    buf_[n_ + 1] = kHex[b >> 4];
    buf_[n_ + 2] = kHex[b & 15];
    n_ += 3;
  }

 private:
  void flush() {
    if (n_) Utf8Str_AppendText(out_, buf_, n_);
    n_ = 0;
  }
  UTF8STR_** out_;
  int n_ = 0;
  char buf_[kBlock];
};

// The input as (pointer, length), copied aside when it lies inside the output's
// own record: growing or emptying the output would otherwise pull the text
// away from under the loop.
class Input {
 public:
  Input(const char* text, int32_t length, UTF8STR_* const* out) {
    if (!text) return;
    size_t n = length < 0 ? std::strlen(text) : (size_t)length;
    const UTF8STR_* r = *out;
    if (r && n) {
      uintptr_t lo = (uintptr_t)r, hi = lo + sizeof(UTF8STR_) + (uintptr_t)r->header.capacity;
      if ((uintptr_t)text < hi && (uintptr_t)text + n > lo) {
        own_ = static_cast<uint8_t*>(Mem_Alloc((uint32_t)n));
        if (!own_) return;
        std::memcpy(own_, text, n);
        text = (const char*)own_;
      }
    }
    p_ = (const uint8_t*)text;
    n_ = n;
  }
  ~Input() {
    if (own_) Mem_Free(own_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  const uint8_t* p_ = nullptr;
  size_t n_ = 0;

 private:
  uint8_t* own_ = nullptr;
};

// Gives the handle room for `extra` more bytes at once (only a hint: the
// appends grow it themselves if this cannot be done).
void reserve(UTF8STR_** out, uint64_t extra) {
  uint64_t need = (uint64_t)Utf8Str_Length(out) + extra + 1;
  if (need <= (uint64_t)INT32_MAX && (int64_t)need > Utf8Str_Capacity(out)) Utf8Str_SetCapacity(out, (int32_t)need);
}

}  // namespace

void Url_Encode(const char* text, int32_t length, UTF8STR_** output, int32_t level) {
  Input in(text, length, output);
  if (!in.n_) return;
  const uint8_t* p = in.p_;
  const size_t n = in.n_;
  const bool plus = level == 1;
  uint64_t escapes = 0;
  for (size_t i = 0; i < n; ++i) escapes += (int32_t)kT.cls[p[i]] > level && !(plus && p[i] == ' ');
  reserve(output, n + 2 * escapes);
  Sink out(output);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if ((int32_t)kT.cls[b] <= level) out.put(b);
    else if (plus && b == ' ') out.put('+');
    else out.escape(b);
  }
}

void Url_Decode(const char* text, int32_t length, UTF8STR_** output) {
  Input in(text, length, output);
  Utf8Str_SetLength(output, 0);
  if (!in.n_) return;
  const uint8_t* p = in.p_;
  const size_t n = in.n_;
  reserve(output, n);  // decoding never lengthens
  Sink out(output);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (b == '+') {
      out.put(' ');
    } else if (b == '%' && n - i > 2 && kT.hex[p[i + 1]] >= 0 && kT.hex[p[i + 2]] >= 0) {
      out.put((uint8_t)(kT.hex[p[i + 1]] << 4 | kT.hex[p[i + 2]]));
      i += 2;
    } else {
      out.put(b);
    }
  }
}

void Url_EncodePath(const char* text, int32_t length, UTF8STR_** output) {
  Input in(text, length, output);
  if (!in.n_) return;
  const uint8_t* p = in.p_;
  const size_t n = in.n_;
  uint64_t escapes = 0;
  for (size_t i = 0; i < n; ++i) escapes += !kT.pathCopy[p[i]];
  reserve(output, n + 2 * escapes);
  Sink out(output);
  for (size_t i = 0; i < n; ++i) {
    if (kT.pathCopy[p[i]]) out.put(p[i]);
    else out.escape(p[i]);
  }
}
