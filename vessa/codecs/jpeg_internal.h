// The JPEG decode behind the loads and the thumbnails, reached by the tests
// and the benchmark.
#pragma once
#include "vessa/codecs/jpeg.h"

extern "C" {

// limit 0: full size.
void Jpeg_Decode(BITMAP_* target, STREAM_* stream, int32_t limit, JpegInfo* info);

}  // extern "C"
