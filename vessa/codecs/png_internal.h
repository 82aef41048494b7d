// The reduced PNG load behind the thumbnails, reached by the tests and the
// fuzz target.
#pragma once
#include "vessa/codecs/png.h"

extern "C" {

void Png_LoadReduced(BITMAP_* target, STREAM_* stream, PngInfo* info, uint32_t limit);

}  // extern "C"
