/* Base64 (the RFC 4648 alphabet with '=' padding) over caller buffers, with
 * optional line breaks in the encoded text. A null output asks for the size to
 * reserve. Neither writes a terminating NUL nor touches the error record. */
#ifndef VESSA_NET_CRYPTO_BASE64_H
#define VESSA_NET_CRYPTO_BASE64_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* A line length of 4 or more puts CR LF after every lineLength characters,
 * also after the last one when the text ends exactly at a line end; below 4,
 * one line. Returns the encoded length (also for a null output), -1 when the
 * capacity is too small (nothing written) or the encoded size would not fit a
 * signed 32-bit count, or for a negative input length. */
VESSA_API int32_t Base64_Encode(const void* input, int32_t length, char* output, int32_t capacity,
                                int32_t lineLength);
/* White space (tab, LF, VT, FF, CR, space) is skipped; '=' ends the data; a
 * final group of 2 or 3 characters without padding is accepted. Returns the
 * decoded length, -1 when the capacity is too small (earlier groups stay
 * written), -2 for invalid input. A null output gives ((length + 3) / 4) * 3;
 * a length below 1 gives 0. */
VESSA_API int32_t Base64_Decode(const char* input, int32_t length, void* output, int32_t capacity);

VESSA_END_C

#endif
