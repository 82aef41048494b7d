// The HTTP client's response reader: the status line and header lines through
// the message's head buffer, the body from the socket into the caller's
// stream, every wait under a deadline for the whole head and a pace for the
// body.
#include "vessa/net/http/client.h"
#include "vessa/net/http/client_internal.h"

#include "vessa/core/error_internal.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/http/read_internal.h"
#include "vessa/net/http/text_internal.h"

#include "platform/errors.h"
#include "platform/socket.h"

#include <climits>
#include <cstring>

namespace {

using namespace vessa::http;

int64_t streamWrite(STREAM_* s, const void* bytes, int32_t n) { return s->procs.write(s, bytes, n); }

const char16_t kCutShort[] = u"HTTP Response Error(Body cut short).";
const char16_t kHeadCutShort[] = u"HTTP Response Error(Header cut short).";
const char16_t kHeaderOverflow[] = u"HTTP Response Error(Response Header overflow).";
const char16_t kBadLength[] = u"HTTP Syntax Error(Invalid Content-Length).";
const char16_t kBadChunk[] = u"HTTP Syntax Error(Invalid chunk size).";
const char16_t kBadHeadLine[] = u"HTTP Syntax Error(CR or NUL in a response line).";

// As many head lines as the server takes in a request; a response's interim
// heads and the blank lines before a status line count too, so that a peer
// cannot keep the client reading heads without end.
constexpr int32_t kMaxHeaderLines = 100;

// A sink for callers that want no body.
struct DropStream {
  STREAM_ stream;
  int64_t position;
};
int64_t dropSize(STREAM_* s) { return ((DropStream*)s)->position; }
int64_t dropPosition(STREAM_* s) { return ((DropStream*)s)->position; }
int64_t dropSeek(STREAM_* s, int64_t) { return ((DropStream*)s)->position; }
int32_t dropRead(STREAM_*, void*, int32_t) { return 0; }
int32_t dropWrite(STREAM_* s, const void*, int32_t n) {
  ((DropStream*)s)->position += n;
  return n;
}
void dropClose(STREAM_*) {}

// The response reader's view of the head buffer: bytes [pos, fill) are
// received and not yet consumed.
struct Reader : vessa::net::LineWindow {
  HTTPCLIENT_* client;
  // While a head is read, the tick by which all of it must have come; while a
  // body is read, the pace it must keep. Chunk-size lines and trailers wait
  // under the body's pace too.
  Pace pace;
  // The body's transfer piece, made on first use.
  char* piece = nullptr;

  ~Reader() { Mem_Free(piece); }

  TCPCLIENT_* connection() { return &client->connection; }

  // A malformed response: the connection is of no further use.
  int32_t fail(const char16_t* message) {
    vessa::err::lib(message);
    TcpClient_Disconnect(connection(), 0);
    return -1;
  }

  // What has come of up to `room` bytes once the first is there: the count;
  // 0 when the deadline passes first (recorded as a read time-out) or the
  // peer has closed; -1 on a failure, recorded.
  int32_t receive(char* into, int32_t room) {
    if (!connection()->connected) return 0;
    if (!pace.await(connection()->socket, POLLRDNORM)) {
      Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
      return 0;
    }
    return TcpClient_Read(connection(), into, room, 0);
  }

  // Up to `want` body bytes from the socket into the stream: the count moved,
  // or receive's 0 or -1 (a stream that refuses them: -1, recorded).
  int64_t bodyPiece(STREAM_* s, int64_t want) {
    if (!piece && !(piece = (char*)Mem_Alloc(kBodyPiece))) {
      vessa::err::lib(vessa::kMsgNoMemory);
      return -1;
    }
    int32_t got = receive(piece, want < kBodyPiece ? (int32_t)want : kBodyPiece);
    if (got < 1) return got;
    pace.moved(got);
    if (pace.callerTime([&] { return streamWrite(s, piece, got); }) < got) {
      vessa::err::lib(vessa::kMsgStreamWrite);
      return -1;
    }
    return got;
  }

  // The caller's progress procedure, on the caller's time.
  bool report(HttpClientProgressProc progress, int64_t total, int64_t done, void* argument) {
    return pace.callerTime([&] { return progress(total, done, argument) != 0; });
  }

  // 1 with the next line, trimmed of space, tab, CR and LF; otherwise the
  // result the whole read ends with.
  int32_t line(const char** text, int32_t* length) {
    vessa::net::Line l;
    auto receive = [this](char* into, int32_t room) { return this->receive(into, room); };
    int32_t got = vessa::net::readLine<int32_t>(*this, size - 1, &l, receive,
                                                [this] { return fail(u"HTTP Response Error(Buffer overflow)."); });
    if (got == 1) {
      *text = l.text;
      *length = l.length;
    }
    return got;
  }

  // Writes up to `want` buffered bytes to the stream; the count, or -1. They
  // count toward the pace: small chunks come in with their size lines.
  int64_t takeBuffered(STREAM_* s, int64_t want) {
    int64_t n = fill - pos < want ? fill - pos : want;
    pace.moved(n);
    if (n > 0 && pace.callerTime([&] { return streamWrite(s, buf + pos, (int32_t)n); }) < n) {
      vessa::err::lib(vessa::kMsgStreamWrite);
      TcpClient_Disconnect(connection(), 0);
      return -1;
    }
    pos += (int32_t)n;
    return n;
  }

  // A body read that stopped before the body's end, with the read's result
  // `got`: the peer's close is a body cut short; a time-out (0) or a failure
  // (-1: a socket error, a refusing stream, a malformed line that closed the
  // connection) keeps the error recorded for it.
  int32_t ended(int64_t got) {
    if (got < 0) return -1;
    if (!connection()->connected) return fail(kCutShort);
    return 0;
  }

  void keepRest() {
    if (pos > 0 && fill > pos) std::memmove(buf, buf + pos, (size_t)(fill - pos));
    client->message.bufferFill = fill - pos;
    pos = 0;
    fill = client->message.bufferFill;
  }
};

// The chunk size of a line (see chunkLine); sizes from 2^31 up are refused.
bool parseChunkSize(const char* text, int32_t length, int64_t* value) {
  uint64_t v = 0;
  if (vessa::http::chunkLine(text, length, &v) != 1 || v > INT32_MAX) return false;
  *value = (int64_t)v;
  return true;
}

int32_t clampResult(int64_t n) { return n > INT32_MAX ? INT32_MAX : (int32_t)n; }

// The value of a stored header line "name: value" (spaces and tabs after the
// colon skipped), or null when the line has another name.
const char* valueOf(const char* line, int32_t n, const char* name, int32_t nameLength) {
  if (n <= nameLength || line[nameLength] != ':' || !beginsNoCase(line, name, nameLength)) return nullptr;
  const char* p = line + nameLength + 1;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// How the body of a response is framed.
enum class Framing { none, sized, chunked, toClose };

// The framing the head announces. Transfer-Encoding wins over Content-Length;
// the body is chunked only when "chunked" is the last coding, and with any
// other coding it runs to the close. Content-Length lines must all hold the
// same number. False (with the error recorded) for a length that cannot be read.
bool framingOf(const ARRAY_* headers, Framing* framing, int64_t* length, bool* both) {
  const char* coding = nullptr;
  bool sized = false;
  *both = false;
  for (int32_t i = 0; i < headers->count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(headers, i, &n);
    if (const char* v = valueOf(line, n, "Transfer-Encoding", 17)) {
      coding = v;
      continue;
    }
    int64_t value;
    int kind = contentLengthLine(line, n, &value);
    if (kind < 0 || (kind > 0 && sized && value != *length)) {
      vessa::err::lib(kBadLength);
      return false;
    }
    if (kind > 0) {
      sized = true;
      *length = value;
    }
  }
  if (coding) {
    const char* last = std::strrchr(coding, ',');
    last = last ? last + 1 : coding;
    while (*last == ' ' || *last == '\t') ++last;
    int32_t n = (int32_t)std::strlen(last);
    while (n > 0 && (last[n - 1] == ' ' || last[n - 1] == '\t')) --n;
    *framing = n == 7 && beginsNoCase(last, "chunked", 7) ? Framing::chunked : Framing::toClose;
    *both = sized;
    return true;
  }
  *framing = sized ? Framing::sized : Framing::toClose;
  return true;
}

// The body announced by Content-Length. Sets `complete` when all of it has come;
// otherwise the result is what the read ends with.
int32_t readSized(Reader& r, STREAM_* s, int64_t length, HttpClientProgressProc progress, void* argument,
                  bool* complete) {
  *complete = false;
  int64_t done = r.takeBuffered(s, length);
  if (done < 0) return -1;
  if (done == length) {
    if (progress) r.report(progress, length, length, argument);
    *complete = true;
    return 0;
  }
  if (progress && !r.report(progress, length, done, argument)) return clampResult(done);
  while (done < length) {
    int64_t got = r.bodyPiece(s, length - done);
    if (got < 1) return r.ended(got);
    done += got;
    if (progress && !r.report(progress, length, done, argument)) return 0;
  }
  *complete = true;
  return 0;
}

// A CR inside a head line ends the line for some readers and a NUL ends the
// text for others: a proxy in between may have read this head differently, so
// such a line is refused rather than dropped or taken, as the server refuses
// one in a request.
bool hasCrOrNul(const char* text, int32_t n) {
  return std::memchr(text, '\r', (size_t)n) || std::memchr(text, 0, (size_t)n);
}

// Trailer fields after the last chunk, up to the empty line; bounded like the
// head's lines.
int32_t skipTrailer(Reader& r) {
  int32_t lines = 0;
  auto next = [&r](vessa::net::Line* l) {
    int32_t got = r.line(&l->text, &l->length);
    return got == 1 ? 1 : r.ended(got);
  };
  auto drop = [&r](const vessa::net::Line& l) { return hasCrOrNul(l.text, l.length) ? r.fail(kBadHeadLine) : 1; };
  return vessa::net::readFieldLines<int32_t>(&lines, kMaxHeaderLines, next, drop,
                                             [&r] { return r.fail(kHeaderOverflow); });
}

// A chunked body. Sets `complete` when the closing empty line has come;
// otherwise the result is what the read ends with.
int32_t readChunked(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete) {
  *complete = false;
  int64_t done = 0;
  for (;;) {
    const char* line;
    int32_t n;
    int32_t got = r.line(&line, &n);
    if (got != 1) return r.ended(got);
    int64_t size;
    if (!parseChunkSize(line, n, &size)) return r.fail(kBadChunk);
    if (size == 0) break;
    int64_t taken = r.takeBuffered(s, size);
    if (taken < 0) return -1;
    while (taken < size) {
      int64_t got = r.bodyPiece(s, size - taken);
      if (got < 1) return r.ended(got);
      taken += got;
    }
    done += size;
    // The data ends with its own line end: anything else there means the
    // sizes are not to be trusted.
    got = r.line(&line, &n);
    if (got != 1) return r.ended(got);
    if (n != 0) return r.fail(kBadChunk);
    if (progress && !r.report(progress, -1, done, argument)) return 0;
  }
  int32_t got = skipTrailer(r);
  if (got != 1) return got;
  if (progress) r.report(progress, done, done, argument);
  *complete = true;
  return 0;
}

// A body without a length: everything up to the server's close.
int32_t readToClose(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete) {
  TCPCLIENT_* t = r.connection();
  *complete = false;
  int64_t done = r.takeBuffered(s, INT64_MAX);
  if (done < 0) return -1;
  if (progress && done > 0 && !r.report(progress, -1, done, argument)) return 0;
  while (t->connected) {
    int64_t got = r.bodyPiece(s, INT64_MAX);
    if (got < 0) return -1;
    if (got == 0) {
      if (t->connected) return 0;  // the pace not kept, recorded as a time-out
      break;
    }
    done += got;
    if (progress && !r.report(progress, -1, done, argument)) return 0;
  }
  if (progress) r.report(progress, done, done, argument);
  *complete = true;
  return 0;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A 1xx status other than 101 (the status code is three digits by then).
bool isInterim(UTF8STR_* code) {
  const char* t = textOf(code);
  return t[0] == '1' && !(t[1] == '0' && t[2] == '1');
}

// One head: the status line and the header lines. `lines` counts against the
// head limit across interim heads.
int32_t readHead(Reader& r, int32_t* lines, bool* http10) {
  HTTPMESSAGE_* m = &r.client->message;
  HttpMsg_ClearResponse(m);
  const char* line;
  int32_t n;
  for (;;) {
    int32_t got = r.line(&line, &n);
    if (got != 1) return got;
    if (n > 0) break;
    if (++*lines > kMaxHeaderLines) return r.fail(kHeaderOverflow);
  }
  // "HTTP/1.x" and a space, as every HTTP/1 server begins its answer: bytes
  // that do not (an HTTP/0.9 body, a stray line, another protocol's greeting)
  // are no response whatever they hold further on.
  if (n < 9 || std::memcmp(line, "HTTP/1.", 7) != 0 || !isDigit(line[7]) || line[8] != ' ')
    return r.fail(vessa::kMsgNoStatusCode);
  *http10 = line[7] == '0';
  if (hasCrOrNul(line, n)) return r.fail(kBadHeadLine);
  const char* space = (const char*)std::memchr(line, ' ', (size_t)n);
  const char* end = line + n;
  const char* code = space;
  if (code)
    while (code < end && (unsigned char)*code <= ' ') ++code;
  if (!code || code == end) return r.fail(vessa::kMsgNoStatusCode);
  const char* codeEnd = code;
  while (codeEnd < end && (unsigned char)*codeEnd > ' ') ++codeEnd;
  // Three digits of a class that exists (1xx to 5xx): the framing of the body
  // depends on them.
  if (codeEnd - code != 3 || code[0] < '1' || code[0] > '5' || !isDigit(code[1]) || !isDigit(code[2]))
    return r.fail(vessa::kMsgNoStatusCode);
  Utf8Str_AssignUtf8(&m->statusCode, code, (int32_t)(codeEnd - code));
  if (codeEnd < end && *codeEnd == ' ') Utf8Str_AssignUtf8(&m->reason, codeEnd + 1, (int32_t)(end - codeEnd - 1));

  auto take = [m, &r](const vessa::net::Line& l) {
    if (hasCrOrNul(l.text, l.length)) return r.fail(kBadHeadLine);
    HttpMsg_AddHeaderLine(&m->responseHeaders, l.text, l.length);
    return 1;
  };
  return vessa::net::readFieldLines<int32_t>(lines, kMaxHeaderLines, [&r](vessa::net::Line* l) { return r.line(&l->text, &l->length); },
                                             take, [&r] { return r.fail(kHeaderOverflow); });
}

// The status line, the header lines and the body. Sets `complete` when the
// whole response has been read, and clears `reuse` when the connection cannot
// carry another response; otherwise the result is what the read ends with.
int32_t readMessage(Reader& r, STREAM_* s, HttpClientProgressProc progress, void* argument, bool* complete,
                    bool* reuse) {
  HTTPMESSAGE_* m = &r.client->message;
  *complete = false;
  // The whole head, interim heads included, within one receive time-out.
  r.pace.start(r.connection()->receiveTimeout, Pace::kFixed);
  int32_t lines = 0;
  bool http10 = false;
  // Interim responses (100 Continue, 103 Early Hints, ...) come before the
  // real one and are passed over; 101 ends the exchange.
  do {
    int32_t got = readHead(r, &lines, &http10);
    if (got != 1) {
      // A close in the middle of a head is no answer, even with a status.
      if (got == 0 && !r.connection()->connected && (lengthOf(m->statusCode) > 0 || r.fill > r.pos))
        return r.fail(kHeadCutShort);
      // A close before the first byte (a kept-alive connection the server
      // has dropped, a server that takes the request and hangs up) ends the
      // read with 0 as a read does; recorded, so that it is never taken for
      // an empty body.
      if (got == 0 && !r.connection()->connected) vessa::err::lib(vessa::kMsgConnectionClosed);
      return got;
    }
    if (isInterim(m->statusCode) && ++lines > kMaxHeaderLines) return r.fail(kHeaderOverflow);
  } while (isInterim(m->statusCode));

  // After a 101 the connection carries another protocol. Asked for (an
  // Upgrade line in the request), that is the caller's to speak; otherwise
  // what follows is no response of this server, and the next request must
  // never read it as one.
  if (Utf8Str_EqualsText(&m->statusCode, "101", 3) && HttpMsg_FindHeader(&m->requestHeaders, "Upgrade", 7) < 0)
    return r.fail(vessa::kMsgUnaskedSwitch);

  // An HTTP/1.0 server closes after the response unless it said otherwise.
  const char* connection = HttpMsg_FindHeaderValue(&m->responseHeaders, "Connection", 10);
  bool keepAlive = !http10 || (connection && containsNoCase(connection, "keep-alive"));
  if (!keepAlive || (connection && containsNoCase(connection, "close"))) *reuse = false;

  // A response to HEAD, and a 1xx, 204 or 304, never has a body: waiting for
  // one would only end in a time-out.
  const char* code = textOf(m->statusCode);
  if (Utf8Str_EqualsText(&m->method, "HEAD", 4) || code[0] == '1' || Utf8Str_EqualsText(&m->statusCode, "204", 3) ||
      Utf8Str_EqualsText(&m->statusCode, "304", 3)) {
    *complete = true;
    return 0;
  }
  Framing framing;
  int64_t length = 0;
  bool both = false;
  if (!framingOf(&m->responseHeaders, &framing, &length, &both)) return r.fail(kBadLength);
  // A message that names both framings may be read differently by a proxy in
  // between: what follows it cannot be trusted to start a response.
  if (both) *reuse = false;
  r.pace.start(r.connection()->receiveTimeout, kHttpPaceBytes);
  switch (framing) {
    case Framing::sized: return readSized(r, s, length, progress, argument, complete);
    case Framing::chunked: return readChunked(r, s, progress, argument, complete);
    default: *reuse = false; return readToClose(r, s, progress, argument, complete);
  }
}

}  // namespace

extern "C" {

int32_t HttpClient_ReadResponse(HTTPCLIENT_* c, STREAM_* body, HttpClientProgressProc progress, void* argument) {
  HTTPMESSAGE_* m = &c->message;
  DropStream drop{{{dropSize, dropPosition, dropSeek, dropRead, dropWrite, dropClose}, nullptr}, 0};
  STREAM_* s = body ? body : &drop.stream;
  int64_t start = s->procs.getPosition(s);
  HttpMsg_ClearResponse(m);
  if (!ensureBuffer(m)) return -1;
  Reader r{{m->buffer, m->bufferSize, 0, m->bufferFill}, c, {}, nullptr};
  bool complete = false, reuse = true;
  int32_t result = readMessage(r, s, progress, argument, &complete, &reuse);
  if (!complete || !reuse) {
    // Whatever is left of this response must never be read as the next one.
    TcpClient_Disconnect(&c->connection, 0);
    m->bufferFill = 0;
    if (!complete) return result;
  } else {
    r.keepRest();
  }
  return clampResult(s->procs.getPosition(s) - start);
}


}  // extern "C"
