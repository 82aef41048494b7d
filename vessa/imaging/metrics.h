/* Colour metrics: 8-bit sRGB to CIE XYZ (D65, Y 0 to 100), XYZ to CIELAB, sRGB
 * to CIELAB, and the CIE76 difference of two colours. No state, no errors;
 * channel values are not checked. */
#ifndef VESSA_IMAGING_METRICS_H
#define VESSA_IMAGING_METRICS_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

VESSA_API void Color_RgbToXyz(int32_t r, int32_t g, int32_t b, double* x, double* y, double* z);
VESSA_API void Color_XyzToLab(double x, double y, double z, double* l, double* a, double* b);
VESSA_API void Color_RgbToLab(int32_t r, int32_t g, int32_t b, double* l, double* a, double* bOut);
/* COLORREF values 0x00BBGGRR. */
VESSA_API double Color_DeltaE(uint32_t first, uint32_t second);
/* Pixels of three bytes: blue, green, red. */
VESSA_API double Color_DeltaEPixels(const uint8_t* first, const uint8_t* second);

VESSA_END_C

#endif
