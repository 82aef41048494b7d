// Streams over test bytes for the checksum and digest suites: the library's
// read-only buffer stream, and a stream of our own that hands out at most a few
// bytes per read, as a socket or a pipe would.
#pragma once

#include "vessa/core/stream.h"

#include <algorithm>
#include <cstring>
#include <string>

struct BufSource {
  std::string data;  // the stream reads the bytes where they stand: keep them here
  BUF_STREAM_ s;
  BufSource(std::string bytes, int64_t position = 0) : data(std::move(bytes)) {
    BufStream_Init(&s.stream, data.data(), (int64_t)data.size());
    s.stream.procs.seek(&s.stream, position);
  }
  ~BufSource() { s.stream.procs.close(&s.stream); }
  STREAM_* get() { return &s.stream; }
  int64_t position() { return s.stream.procs.getPosition(&s.stream); }
};

struct TrickleSource {
  STREAM_ stream;
  std::string data;
  size_t at = 0;
  int32_t step;
  TrickleSource(std::string d, int32_t step) : stream(), data(std::move(d)), step(step) {
    stream.procs.getSize = [](STREAM_* s) -> int64_t { return (int64_t)self(s)->data.size(); };
    stream.procs.getPosition = [](STREAM_* s) -> int64_t { return (int64_t)self(s)->at; };
    stream.procs.seek = [](STREAM_* s, int64_t p) -> int64_t {
      self(s)->at = (size_t)std::min<int64_t>(std::max<int64_t>(p, 0), (int64_t)self(s)->data.size());
      return (int64_t)self(s)->at;
    };
    stream.procs.read = [](STREAM_* s, void* buf, int32_t n) -> int32_t {
      TrickleSource* t = self(s);
      size_t k = std::min<size_t>({(size_t)n, (size_t)t->step, t->data.size() - t->at});
      std::memcpy(buf, t->data.data() + t->at, k);
      t->at += k;
      return (int32_t)k;
    };
    stream.procs.write = [](STREAM_*, const void*, int32_t) -> int32_t { return 0; };
    stream.procs.close = [](STREAM_*) {};
  }
  static TrickleSource* self(STREAM_* s) { return reinterpret_cast<TrickleSource*>(s); }
};
