/* Percent-encoding of byte text for the HTTP code: form values, cookie names and
 * values, query parameters (Url_Encode with a level), their decoding, and the
 * encoding of path pieces and file names. The bytes are not interpreted as
 * characters. None of these has a result or touches the error record; a null
 * text counts as empty. */
#ifndef VESSA_NET_URL_H
#define VESSA_NET_URL_H

#include "vessa/core/strrec.h"
#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* Byte classes: alphanumerics 0, "-._~" 2, every other byte 255. A byte whose
 * class is at most the level is copied; at level 1 a space becomes '+'; the
 * rest become "%XX" (upper-case digits). So level 0 for cookies and joined
 * query parameters, 1 for form field values, 2 keeps "-._~" too, a negative
 * level escapes everything and 255 nothing. Appends to the output. */
VESSA_API void Url_Encode(const char* text, int32_t length, UTF8STR_** output, int32_t level);
/* Replaces the output by the decoded bytes: '+' is a space, "%XX" with two hex
 * digits (either case) the byte; any other '%' stays as it is. */
VESSA_API void Url_Decode(const char* text, int32_t length, UTF8STR_** output);
/* Copies 0x20..0x7F except the twelve bytes of "*<>%\"{}|\\^`/", escapes the
 * rest. Appends to the output. */
VESSA_API void Url_EncodePath(const char* text, int32_t length, UTF8STR_** output);

VESSA_END_C

#endif
