// What the text protocols (HTTP and FTP) share on the wire: an 8-bit record's
// bytes, ASCII case, writing all of a message, and cutting received bytes into
// lines. Each is written here once so that the families cannot drift apart in
// how they compare a header name, report a short write or bound a line.
#pragma once

#include "platform/ascii.h"
#include "vessa/core/strrec.h"
#include "vessa/net/tcpclient.h"

#include <cstdint>
#include <cstring>

namespace vessa::net {

// ---- 8-bit records ----------------------------------------------------------

// A UTF-8 or 8-bit record's bytes and length; empty for no record.
inline const char* textOf(UTF8STR_* rec) { return rec ? (const char*)(rec + 1) : ""; }
inline int32_t lengthOf(UTF8STR_* rec) { return rec ? rec->header.length : 0; }
inline const char* textOf(ANSISTR_* rec) { return rec ? (const char*)(rec + 1) : ""; }
inline int32_t lengthOf(ANSISTR_* rec) { return rec ? rec->header.length : 0; }

// The blanks a protocol line is trimmed of: space, tab and the line end's bytes.
inline bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- ASCII case -------------------------------------------------------------
// Protocol words (header and parameter names, codings, commands) compare
// without regard to ASCII case only: no code page may make two of them equal.

// The platform's byte-range test, not the core's widening one: header
// matching runs it for every byte of every head, and this form compiles to
// fewer instructions there.
inline char fold(char c) { return platform::ascii::lower(c); }

// The first n bytes of a and b alike but for case. It stops at the first
// difference, so a text that ends with a NUL before n is never read past it
// while b holds no NUL.
inline bool sameNoCase(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// a[0, n) is the NUL-ended word but for case.
inline bool equalsNoCase(const char* a, int32_t n, const char* word) {
  return (size_t)n == std::strlen(word) && sameNoCase(a, word, n);
}

// A NUL-ended text (or one of textLength bytes) begins with prefix[0, n).
inline bool beginsNoCase(const char* text, const char* prefix, int32_t n) { return sameNoCase(text, prefix, n); }
inline bool beginsNoCase(const char* text, const char* prefix) {
  return sameNoCase(text, prefix, (int32_t)std::strlen(prefix));
}
inline bool beginsNoCase(const char* text, int32_t textLength, const char* prefix, int32_t n) {
  return textLength >= n && sameNoCase(text, prefix, n);
}

// The NUL-ended word stands somewhere in the NUL-ended text.
inline bool containsNoCase(const char* text, const char* word) {
  int32_t n = (int32_t)std::strlen(word);
  for (; *text; ++text)
    if (sameNoCase(text, word, n)) return true;
  return false;
}

// ---- whole writes -----------------------------------------------------------

// Writes all of the bytes, however many sends it takes: the length when all of
// them went out, otherwise the failing send's result (0 on a time-out, -1 on a
// failure, with the error recorded by the TCP client).
inline int32_t writeAll(TCPCLIENT_* c, const void* bytes, int32_t length) {
  const char* p = (const char*)bytes;
  int32_t sent = 0;
  while (sent < length) {
    int32_t w = TcpClient_Write(c, p + sent, length - sent);
    if (w < 1) return w;
    sent += w;
  }
  return sent;
}

// ---- lines ------------------------------------------------------------------

// One line as received: `start` and `raw` cover it up to its line feed (not
// counted); `text` and `length` the same bytes without the blanks (space, tab,
// CR) at either end.
struct Line {
  const char* start;
  int32_t raw;
  const char* text;
  int32_t length;
};

enum class LineCut { whole, needMore, tooLong };

// Bytes received into a buffer and not yet consumed, [pos, fill), taken a line
// at a time. A line may hold at most `maxLine` bytes before its line feed: a
// peer that never ends one must not hold the reader (or its memory) forever.
struct LineWindow {
  char* buf;
  int32_t size;
  int32_t pos;
  int32_t fill;

  // The next line, its line feed consumed; needMore when none has ended yet,
  // tooLong when the line has passed `maxLine` bytes.
  LineCut cut(Line* line, int32_t maxLine) {
    const char* start = buf + pos;
    auto* nl = (const char*)std::memchr(start, '\n', (size_t)(fill - pos));
    if (!nl) return fill - pos > maxLine ? LineCut::tooLong : LineCut::needMore;
    int32_t raw = (int32_t)(nl - start);
    if (raw > maxLine) return LineCut::tooLong;
    pos += raw + 1;
    line->start = start;
    line->raw = raw;
    const char* end = nl;
    while (start < end && (*start == ' ' || *start == '\t' || *start == '\r')) ++start;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
    line->text = start;
    line->length = (int32_t)(end - start);
    return LineCut::whole;
  }

  // Moves what is left to the front of the buffer.
  void compact() {
    if (pos == 0) return;
    std::memmove(buf, buf + pos, (size_t)(fill - pos));
    fill -= pos;
    pos = 0;
  }
};

// 1 with the next line of the window, receiving more as needed; `overflow()`
// when a line grows past `maxLine` bytes (at most the buffer's size less one,
// the room its line feed needs); otherwise the result below 1 that
// `receive(into, room)` ended with. `receive` returns the count it added.
template <class Result, class Receive, class Overflow>
Result readLine(LineWindow& w, int32_t maxLine, Line* line, Receive&& receive, Overflow&& overflow) {
  for (;;) {
    LineCut cut = w.cut(line, maxLine);
    if (cut == LineCut::whole) return 1;
    if (cut == LineCut::tooLong) return overflow();
    w.compact();
    if (w.fill >= w.size) return overflow();
    Result r = receive(w.buf + w.fill, w.size - w.fill);
    if (r < 1) return r;
    w.fill += (int32_t)r;
  }
}

// The lines of a head or a trailer up to the empty line that ends it: 1 then.
// Each line counts against `maxLines` together with those `*lines` already
// holds; one more is `tooMany()`. `next(line)` gives a line (1) or the result
// the whole read ends with; `take(line)` keeps one (1) or refuses it.
template <class Result, class Next, class Take, class TooMany>
Result readFieldLines(int32_t* lines, int32_t maxLines, Next&& next, Take&& take, TooMany&& tooMany) {
  for (;;) {
    Line line;
    Result got = next(&line);
    if (got != Result(1)) return got;
    if (line.length == 0) return Result(1);
    if (++*lines > maxLines) return tooMany();
    got = take(line);
    if (got != Result(1)) return got;
  }
}

}  // namespace vessa::net
