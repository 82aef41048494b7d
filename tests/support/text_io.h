// The send-everything and read-until-the-end loops, written once for both
// socket layers the suites use: each passes its own one-call transfer.
#pragma once

#include <cstddef>
#include <string>

namespace support {

// `sendSome(data, size)` sends part of it and returns how much, or <= 0 when
// the peer stops taking it. True once all of the text went.
template <class SendSome>
bool sendAllOf(const std::string& text, SendSome sendSome) {
  size_t off = 0;
  while (off < text.size()) {
    long n = (long)sendSome(text.data() + off, text.size() - off);
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

// `receiveSome(buffer, size)` returns how much it read, 0 at the end and < 0
// on failure or time-out; everything read before either.
template <class ReceiveSome>
std::string readAllOf(ReceiveSome receiveSome) {
  std::string out;
  char buf[65536];
  for (;;) {
    long n = (long)receiveSome(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

}  // namespace support
