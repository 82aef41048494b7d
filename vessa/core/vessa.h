/* The chief header of the library's exported interface: the export and C-block
 * macros every family header uses (from api.h), and the frame every call runs
 * in (the allocator and the error record). Each family declares its calls in a
 * header of its own beside its source. Plain C, fixed widths. */
#ifndef VESSA_CORE_VESSA_H
#define VESSA_CORE_VESSA_H

#include "vessa/core/api.h"
#include "vessa/core/mem.h"
#include "vessa/core/error.h"

#endif
