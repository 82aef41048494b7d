/* The chief header of the library's exported interface: the export and C-block
 * macros every family header uses, and the frame every call runs in (the
 * allocator and the error record), whose headers it includes. Each family
 * declares its calls in a header of its own beside its source. Plain C, fixed
 * widths. */
#ifndef VESSA_CORE_VESSA_H
#define VESSA_CORE_VESSA_H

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

#include "vessa/core/mem.h"
#include "vessa/core/error.h"

#endif
