// The cookie parser's date reader, reached by the tests and the fuzz target.
#pragma once
#include "vessa/net/http/cookie.h"

extern "C" {

// The date of an "Expires" value, 0 when it does not parse or names no real
// date and time.
DATETIME_ HttpCookie_ParseExpires(const char* text, int32_t length);

}  // extern "C"
