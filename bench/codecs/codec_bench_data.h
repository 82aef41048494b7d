// The read side the codec benchmarks share: each iteration loads the encoded
// picture from a fresh read stream over memory into one reused bitmap.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/imaging/bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// Times `load(stream, bitmap)` once per iteration over a new stream on `file`,
// with the error cleared first; a false return stops the run with `failure`.
template <class Load>
void loadEachIteration(benchmark::State& s, const std::vector<uint8_t>& file, const char* failure, Load load) {
  BITMAP_ b;
  Bitmap_Init(&b, BitmapKindDib);
  for (auto _ : s) {
    BUF_STREAM_ in;
    BufStream_Init(&in.stream, file.data(), (int64_t)file.size());
    Err_Set(0, nullptr, 0);
    bool ok = load(&in.stream, &b);
    in.stream.procs.close(&in.stream);
    if (!ok) {
      s.SkipWithError(failure);
      break;
    }
  }
  Bitmap_Destroy(&b);
}

// Times `save(stream)` once per iteration into one memory stream rewound each
// time, with the error cleared first; a false return stops the run with `failure`.
template <class Save>
void saveEachIteration(benchmark::State& s, const char* failure, Save save) {
  MEM_STREAM_ out;
  MemStream_Init(&out.stream);
  for (auto _ : s) {
    out.stream.procs.seek(&out.stream, 0);
    Err_Set(0, nullptr, 0);
    if (!save(&out.stream)) {
      s.SkipWithError(failure);
      break;
    }
  }
  out.stream.procs.close(&out.stream);
}
