/* The macros every header of the exported interface declares with: VESSA_API
 * marks an exported call, VESSA_BEGIN_C and VESSA_END_C give the declarations
 * C linkage under a C++ compiler. Also the fixed-width and UTF-16 types the
 * interface is written in. It includes no other header of the library, so
 * that the chief header and the headers it includes all stand on it. */
#ifndef VESSA_CORE_API_H
#define VESSA_CORE_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h> /* char16_t, the unit of UTF-16 text, for C callers */
#endif

#ifdef __cplusplus
#define VESSA_BEGIN_C extern "C" {
#define VESSA_END_C }
#else
#define VESSA_BEGIN_C
#define VESSA_END_C
#endif

#define VESSA_API __attribute__((visibility("default")))

#endif
