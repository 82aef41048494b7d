// The vector forms of the 32-bpp onto 32-bpp same-size blend against the plain
// rule, pixel for pixel: every source alpha, target alpha and source channel
// value at the opacities where the rule's branches meet, and every pair of
// alphas at every opacity.
#include "vessa/imaging/alpha_over32_internal.h"
#include "vessa/imaging/alpha_rules_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vessa::imaging::Over32Row;

class Over32Forms : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    form_ = GetParam() == 0 ? vessa::imaging::over32Avx2Form() : vessa::imaging::over32Avx512Form();
    if (!form_) GTEST_SKIP() << "this processor lacks the instructions";
  }
  // Blends src onto dst with the form (the row's end by the rule, as the draw
  // does) and onto a copy with the rule alone; returns the first differing pixel or -1.
  int64_t firstDifference(std::vector<uint32_t>& dst, const std::vector<uint32_t>& src, uint32_t opacity) {
    std::vector<uint32_t> want = dst;
    const int64_t n = (int64_t)src.size();
    for (int64_t j = 0; j < n; ++j) {
      vessa::imaging::blendAlphaReciprocal(reinterpret_cast<uint8_t*>(&want[j]), src[j], src[j] >> 24, opacity);
    }
    auto* d = reinterpret_cast<uint8_t*>(dst.data());
    const auto* s = reinterpret_cast<const uint8_t*>(src.data());
    int64_t done = form_(d, s, n, opacity);
    EXPECT_GE(done, 0);
    EXPECT_LE(done, n);
    for (int64_t j = done; j < n; ++j) vessa::imaging::blendAlphaReciprocal(d + 4 * j, src[j], src[j] >> 24, opacity);
    for (int64_t j = 0; j < n; ++j) {
      if (dst[j] != want[j]) return j;
    }
    return -1;
  }
  Over32Row form_ = nullptr;
};

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

TEST_P(Over32Forms, EveryAlphaPairAndSourceChannelAtTheBranchOpacities) {
  // Pixel (sa, ad, cs): source alpha sa with cs in one channel, target alpha
  // ad; the other channels and the target colour vary. Runs of 256 pixels
  // share a target alpha, so whole steps see opaque (and clear) targets.
  for (uint32_t opacity : {255u, 128u}) {
    std::vector<uint32_t> src(1 << 16), dst(1 << 16);
    for (uint32_t cs = 0; cs < 256; ++cs) {
      for (uint32_t k = 0; k < (1u << 16); ++k) {
        const uint32_t sa = k & 0xFF, ad = k >> 8, h = mix(k * 256 + cs);
        const int at = (int)(cs % 3) * 8;
        src[k] = (sa << 24) | (h & 0xFFFFFF & ~(0xFFu << at)) | (cs << at);
        dst[k] = (ad << 24) | (mix(h) & 0xFFFFFF);
      }
      const int64_t bad = firstDifference(dst, src, opacity);
      ASSERT_EQ(bad, -1) << "opacity " << opacity << " source " << std::hex << src[bad < 0 ? 0 : bad];
    }
  }
}

TEST_P(Over32Forms, EveryAlphaPairAtEveryOpacityAndRowLength) {
  std::vector<uint32_t> src(1 << 16), dst(1 << 16);
  for (uint32_t opacity = 1; opacity <= 255; ++opacity) {
    for (uint32_t k = 0; k < (1u << 16); ++k) {
      const uint32_t h = mix(k ^ (opacity << 16));
      src[k] = ((k >> 8) << 24) | (h & 0xFFFFFF);
      dst[k] = ((k & 0xFF) << 24) | (mix(h) & 0xFFFFFF);
      if (h % 7 == 0) dst[k] |= 0xFFFFFF;  // channels at their ends
      if (h % 11 == 0) src[k] &= 0xFF000000;
    }
    ASSERT_EQ(firstDifference(dst, src, opacity), -1) << opacity;
  }
  // Short rows: the steps the form takes and the pixels it leaves.
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<uint32_t> s(n), d(n);
    for (size_t j = 0; j < n; ++j) {
      s[j] = mix((uint32_t)(n * 64 + j)) | 0x01000000;
      d[j] = mix((uint32_t)(n * 64 + j + 9999));
    }
    ASSERT_EQ(firstDifference(d, s, 200), -1) << n;
  }
}

TEST_P(Over32Forms, RunsOfClearAndOpaqueSourcePixels) {
  // Whole steps of clear pixels are skipped and must leave the target alone,
  // alpha included; opaque source pixels at full opacity replace it.
  std::vector<uint32_t> src(100), dst(100);
  for (size_t j = 0; j < src.size(); ++j) {
    src[j] = j < 40 ? 0x00123456u : j < 70 ? 0xFF000000u | (uint32_t)j : mix((uint32_t)j);
    dst[j] = mix((uint32_t)j + 500);
  }
  const std::vector<uint32_t> before = dst;
  ASSERT_EQ(firstDifference(dst, src, 255), -1);
  for (size_t j = 0; j < 40; ++j) EXPECT_EQ(dst[j], before[j]) << j;
  for (size_t j = 40; j < 70; ++j) EXPECT_EQ(dst[j], 0xFF000000u | (uint32_t)j) << j;
}

INSTANTIATE_TEST_SUITE_P(Widths, Over32Forms, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Avx2" : "Avx512"; });

}  // namespace
