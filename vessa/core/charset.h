/* Text encoding detection from a byte-order mark or the system's Unicode test,
 * and the mapping between charset names (as documents declare them) and
 * Windows code page numbers over one fixed table of 140 names. None of these
 * touches the error record. */
#ifndef VESSA_CORE_CHARSET_H
#define VESSA_CORE_CHARSET_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* 65001, 12000, 12001, 1200 or 1201 from a byte-order mark; else 1200 when the
 * system's Unicode test takes the bytes for UTF-16; else 0. */
VESSA_API int32_t Charset_Detect(const void* bytes, int32_t length);
/* The code page of a charset name, matched on its ASCII letters and digits
 * without case ("UTF-8", "utf8" and "Utf_8" are one name); names of the form
 * cp<digits> or ms<digits> give the number. 0 when unknown. */
VESSA_API int32_t Charset_CodePageFromName(const char* name, int32_t length);
/* The canonical name of a code page (static text), or null. */
VESSA_API const char* Charset_NameFromCodePage(uint16_t codePage);

VESSA_END_C

#endif
