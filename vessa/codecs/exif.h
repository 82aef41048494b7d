/* The metadata of a JPEG file, read without decoding its picture: frame size,
 * JFIF density, a quality estimate, the comment and the camera information of
 * an Exif segment. The walk stops at the start of the compressed data. */
#ifndef VESSA_CODECS_EXIF_H
#define VESSA_CODECS_EXIF_H

#include "vessa/core/stream.h"

VESSA_BEGIN_C

typedef struct ExifInfo {
  uint8_t jfifPresent;
  uint8_t jfifDensityUnit;
  uint16_t jfifXDensity;
  uint16_t jfifYDensity;
  char cameraMake[32];
  char cameraModel[40];
  char dateTime[20];
  uint32_t height;
  uint32_t width;
  int32_t orientation;
  int32_t isColor;
  int32_t process;
  int32_t flash;
  float focalLength;
  float exposureTime;
  float aperture;
  float subjectDistance;
  float ccdWidth;
  float exposureBias;
  float digitalZoomRatio;
  int32_t focalLength35mm;
  int32_t whiteBalance;
  int32_t meteringMode;
  int32_t exposureProgram;
  int32_t exposureMode;
  int32_t isoEquivalent;
  int32_t lightSource;
  int32_t distanceRange;
  float xResolution;
  float yResolution;
  int32_t resolutionUnit;
  char comment[2000];
  int32_t commentWidth; /* 0: 8-bit text; else UTF-16 characters */
  uint32_t thumbnailOffset;
  uint32_t thumbnailSize;
  uint32_t largestExifOffset;
  uint8_t thumbnailAtEnd;
  int32_t thumbnailSizeOffset;
  int32_t dateTimeOffsets[10];
  int32_t dateTimeCount;
  uint8_t reserved[88];
  int32_t qualityEstimate;
} ExifInfo;

#ifdef __cplusplus
static_assert(offsetof(ExifInfo, cameraMake) == 6 && offsetof(ExifInfo, dateTime) == 78 &&
                  offsetof(ExifInfo, height) == 100 && offsetof(ExifInfo, focalLength) == 124 &&
                  offsetof(ExifInfo, focalLength35mm) == 152 && offsetof(ExifInfo, xResolution) == 184 &&
                  offsetof(ExifInfo, comment) == 196 && offsetof(ExifInfo, commentWidth) == 2196 &&
                  offsetof(ExifInfo, thumbnailAtEnd) == 2212 && offsetof(ExifInfo, thumbnailSizeOffset) == 2216 &&
                  offsetof(ExifInfo, dateTimeCount) == 2260 && offsetof(ExifInfo, reserved) == 2264 &&
                  offsetof(ExifInfo, qualityEstimate) == 2352 && sizeof(ExifInfo) == 2356,
              "ExifInfo layout");
#endif

VESSA_API void Exif_ReadStream(STREAM_* stream, ExifInfo* info);
VESSA_API void Exif_ReadFile(const char16_t* path, ExifInfo* info);

VESSA_END_C

#endif
