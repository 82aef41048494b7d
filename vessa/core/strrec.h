/* The string record shared by the three text handles (each kind exports the
 * handle operations under its own names).
 *
 * A handle is one pointer-sized variable: null (the empty text) or the address
 * of a record. Operations take the address of that variable. Records are
 * reference-counted and copied only when a shared one is about to change. */
#ifndef VESSA_CORE_STRREC_H
#define VESSA_CORE_STRREC_H

#include "vessa/core/vessa.h"

VESSA_BEGIN_C

/* The head of every string record; the text area (capacity units, the unit at
 * index length always 0) follows it directly at offset 16. */
typedef struct StrHeader {
  uint32_t refCount;  /* handle variables holding the record */
  uint16_t codePage;  /* 1200 UTF-16, 65001 UTF-8, else the 8-bit text's code page (0 = ANSI) */
  uint16_t charSize;  /* bytes per unit: 2 or 1 */
  int32_t capacity;   /* units the text area holds, terminator included */
  int32_t length;     /* units of text, terminator excluded */
} StrHeader;

/* One record layout under three names, so that the kinds do not mix by accident. */
typedef struct UNISTR_ { StrHeader header; } UNISTR_;   /* then char16_t text[capacity] */
typedef struct UTF8STR_ { StrHeader header; } UTF8STR_; /* then char text[capacity] */
typedef struct ANSISTR_ { StrHeader header; } ANSISTR_; /* then char text[capacity] */

VESSA_END_C

#ifdef __cplusplus
static_assert(sizeof(StrHeader) == 16, "string header size");
static_assert(offsetof(StrHeader, refCount) == 0, "reference count at 0");
static_assert(offsetof(StrHeader, codePage) == 4, "code page at 4");
static_assert(offsetof(StrHeader, charSize) == 6, "character size at 6");
static_assert(offsetof(StrHeader, capacity) == 8, "capacity at 8");
static_assert(offsetof(StrHeader, length) == 12, "length at 12");
static_assert(sizeof(UNISTR_) == 16 && sizeof(UTF8STR_) == 16 && sizeof(ANSISTR_) == 16,
              "text follows the header at 16");
#endif

#endif
