// Colour metrics in double precision: sRGB linearisation, the D65 matrix, the
// CIELAB curve and the Euclidean difference in CIELAB.
#include "vessa/imaging/metrics.h"

#include <cmath>

namespace {

// One 8-bit channel linearised to 0..100.
double linear(double v) {
  if (v > 10.31475) return std::pow(v / 269.025 + 0.05213270142180095, 2.4) * 100.0;
  return v / 32.946;
}

double labCurve(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; }

constexpr double kXn = 95.047, kYn = 100.0, kZn = 108.883;

void labOfRatios(double x, double y, double z, double* l, double* a, double* b) {
  double fx = labCurve(x), fy = labCurve(y), fz = labCurve(z);
  *l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.292 * y;
  *a = 500.0 * (fx - fy);
  *b = 200.0 * (fy - fz);
}

struct Lab {
  double l, a, b;
};

Lab labOf(int32_t r, int32_t g, int32_t b) {
  Lab out;
  Color_RgbToLab(r, g, b, &out.l, &out.a, &out.b);
  return out;
}

double distance(const Lab& p, const Lab& q) {
  double dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace

extern "C" {

void Color_RgbToXyz(int32_t r, int32_t g, int32_t b, double* x, double* y, double* z) {
  double lr = linear(r), lg = linear(g), lb = linear(b);
  *x = 0.4124 * lr + 0.3576 * lg + 0.1805 * lb;
  *y = 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  *z = 0.0193 * lr + 0.1192 * lg + 0.9505 * lb;
}

void Color_XyzToLab(double x, double y, double z, double* l, double* a, double* b) {
  labOfRatios(x / kXn, y / kYn, z / kZn, l, a, b);
}

void Color_RgbToLab(int32_t r, int32_t g, int32_t b, double* l, double* a, double* bOut) {
  // The matrix rows already divided by the reference white.
  double lr = linear(r), lg = linear(g), lb = linear(b);
  double x = (0.4124 / kXn) * lr + (0.3576 / kXn) * lg + (0.1805 / kXn) * lb;
  double y = (0.2126 / kYn) * lr + (0.7152 / kYn) * lg + (0.0722 / kYn) * lb;
  double z = (0.0193 / kZn) * lr + (0.1192 / kZn) * lg + (0.9505 / kZn) * lb;
  labOfRatios(x, y, z, l, a, bOut);
}

double Color_DeltaE(uint32_t first, uint32_t second) {
  return distance(labOf(first & 0xFF, (first >> 8) & 0xFF, (first >> 16) & 0xFF),
                  labOf(second & 0xFF, (second >> 8) & 0xFF, (second >> 16) & 0xFF));
}

double Color_DeltaEPixels(const uint8_t* first, const uint8_t* second) {
  return distance(labOf(first[2], first[1], first[0]), labOf(second[2], second[1], second[0]));
}

}  // extern "C"
