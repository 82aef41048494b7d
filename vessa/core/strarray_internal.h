// The string-array loaders' read size, which the tests and fuzz targets make
// small.
#pragma once
#include "vessa/core/strarray.h"

namespace vessa::strarray {

// The loaders' read size (65536). Tests and fuzz targets make it small so that
// chunk boundaries fall everywhere; at least 4.
extern int32_t g_chunkSize;

}  // namespace vessa::strarray
