// Colour metrics against values worked from the sRGB, XYZ and CIELAB formulas.
#include "vessa/imaging/metrics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ColourMetrics, XyzOfWhiteBlackAndTheTwoLinearBranches) {
  double x, y, z;
  Color_RgbToXyz(255, 255, 255, &x, &y, &z);
  EXPECT_NEAR(x, 95.05, 0.005);
  EXPECT_NEAR(y, 100.00, 0.005);
  EXPECT_NEAR(z, 108.90, 0.005);
  Color_RgbToXyz(0, 0, 0, &x, &y, &z);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(z, 0.0);
  // 10 is on the straight line, 11 on the power curve.
  Color_RgbToXyz(0, 10, 0, &x, &y, &z);
  EXPECT_DOUBLE_EQ(y, 0.7152 * (10 / 32.946));
  Color_RgbToXyz(0, 11, 0, &x, &y, &z);
  EXPECT_DOUBLE_EQ(y, 0.7152 * std::pow(11 / 269.025 + 0.05213270142180095, 2.4) * 100);
}

TEST(ColourMetrics, LabOfWhiteBlackAndTheDarkBranch) {
  double l, a, b;
  Color_RgbToLab(255, 255, 255, &l, &a, &b);
  EXPECT_NEAR(l, 100.0, 0.01);
  EXPECT_NEAR(a, 0.0, 0.02);
  EXPECT_NEAR(b, 0.0, 0.02);
  Color_RgbToLab(0, 0, 0, &l, &a, &b);
  EXPECT_EQ(l, 0.0);
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 0.0);
  // Below the threshold L is 903.292 y, not 116 f(y) - 16.
  Color_XyzToLab(0.5, 0.5, 0.5, &l, &a, &b);
  EXPECT_DOUBLE_EQ(l, 903.292 * 0.005);
  // The one-pass form agrees with the two steps.
  for (int v : {1, 10, 11, 60, 128, 200, 254}) {
    double x, y, z, l2, a2, b2;
    Color_RgbToXyz(v, 255 - v, v / 2, &x, &y, &z);
    Color_XyzToLab(x, y, z, &l, &a, &b);
    Color_RgbToLab(v, 255 - v, v / 2, &l2, &a2, &b2);
    EXPECT_NEAR(l, l2, 1e-9);
    EXPECT_NEAR(a, a2, 1e-9);
    EXPECT_NEAR(b, b2, 1e-9);
  }
}

TEST(ColourMetrics, DeltaEOfColourValuesAndPixels) {
  EXPECT_EQ(Color_DeltaE(0x00336699, 0x00336699), 0.0);
  EXPECT_NEAR(Color_DeltaE(0x00000000, 0x00FFFFFF), 100.0, 0.01);
  uint8_t red[3] = {0, 0, 255}, black[3] = {0, 0, 0};
  EXPECT_DOUBLE_EQ(Color_DeltaEPixels(red, black), Color_DeltaE(0x000000FF, 0));
  // Red sits in the low byte of a colour value and in byte 2 of a pixel.
  EXPECT_GT(Color_DeltaE(0x000000FF, 0x00FF0000), 100.0);
  uint8_t blue[3] = {255, 0, 0};
  EXPECT_DOUBLE_EQ(Color_DeltaEPixels(red, blue), Color_DeltaE(0x000000FF, 0x00FF0000));
}

}  // namespace
