// Reading one request from a connection: the head line by line through the
// message's 4096-byte buffer, then the body by Content-Length or in chunks,
// into memory or, above 10 MiB, into a delete-on-close temporary file. Every
// limit is checked before the bytes it guards are received.
#include "vessa/net/http/server.h"
#include "vessa/net/http/read_internal.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/number.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/util.h"

#include "platform/file.h"

#include <cstring>

namespace {

using vessa::http::chunkSize;
using vessa::http::ensureBuffer;
using vessa::http::fold;

constexpr int32_t kMaxHeaderLines = 100;
constexpr int64_t kCopyPiece = 10485760;

const char16_t kBufferOverflow[] = u"Http Request Error(Buffer overflow).";
const char16_t kSyntaxError[] = u"Http Syntax Error(Request error).";
const char16_t kHeaderOverflow[] = u"Http Request Error(Request Header overflow).";
const char16_t kPostOverflow[] = u"Http Request Error(Post Content overflow)";
const char16_t kBadLength[] = u"Http Syntax Error(Invalid Content-Length).";

const char kFormType[] = "application/x-www-form-urlencoded";
const char kMultipartType[] = "multipart/form-data";

bool beginsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || fold(*text) != fold(*prefix)) return false;
  return true;
}

bool containsNoCase(const char* text, const char* word) {
  for (; *text; ++text)
    if (beginsNoCase(text, word)) return true;
  return false;
}

inline bool isTrim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct MethodName {
  const char* text;
  int32_t length;
  int32_t code;
};
const MethodName kMethods[] = {{"GET", 3, HTTPMETHOD_GET},         {"HEAD", 4, HTTPMETHOD_HEAD},
                               {"DELETE", 6, HTTPMETHOD_DELETE},   {"OPTIONS", 7, HTTPMETHOD_OPTIONS},
                               {"POST", 4, HTTPMETHOD_POST},       {"PUT", 3, HTTPMETHOD_PUT},
                               {"TRACE", 5, HTTPMETHOD_TRACE}};

int32_t methodCode(const char* text, int32_t n) {
  for (const MethodName& m : kMethods)
    if (m.length == n && std::memcmp(m.text, text, (size_t)n) == 0) return m.code;
  return HTTPMETHOD_OTHER;
}

// The reader's view of the head buffer: bytes [pos, fill) are received and not
// yet consumed.
struct Reader {
  HTTPREQUEST_* request;
  char* buf;
  int32_t size;
  int32_t pos;
  int32_t fill;

  TCPCLIENT_* connection() { return request->connection; }

  int64_t fail(const char16_t* message) {
    vessa::err::lib(message);
    TcpClient_Disconnect(connection(), 0);
    return -1;
  }

  // 1 with the next line trimmed; otherwise the result the read ends with.
  // `head` chooses how a receive of nothing counts: -2 (client gone) while a
  // head is awaited, -1 inside a chunked body.
  int64_t line(const char** text, int32_t* length, bool head) {
    for (;;) {
      const char* start = buf + pos;
      auto* nl = (const char*)std::memchr(start, '\n', (size_t)(fill - pos));
      if (nl) {
        pos = (int32_t)(nl - buf) + 1;
        const char* end = nl;
        while (start < end && isTrim(*start)) ++start;
        while (end > start && isTrim(end[-1])) --end;
        *text = start;
        *length = (int32_t)(end - start);
        return 1;
      }
      if (pos > 0) {
        std::memmove(buf, buf + pos, (size_t)(fill - pos));
        fill -= pos;
        pos = 0;
      }
      if (fill >= size) return fail(kBufferOverflow);
      int32_t r = TcpClient_Read(connection(), buf + fill, size - fill, 0);
      if (r < 0) return -1;
      if (r == 0) return head ? -2 : -1;
      fill += r;
    }
  }

  // Writes up to `want` buffered bytes to the body; the count, or -1.
  int64_t takeBuffered(int64_t want) {
    int64_t n = fill - pos < want ? fill - pos : want;
    STREAM_* s = request->body;
    if (n > 0 && s->procs.write(s, buf + pos, (int32_t)n) < n) return fail(u"Failed to write data into stream.");
    pos += (int32_t)n;
    return n;
  }

  // The rest of `count` bytes from the connection into the body.
  bool receive(int64_t count) {
    if (count <= 0) return true;
    int64_t got = TcpClient_ReadToStream(connection(), request->body, count, 1);
    return got == count;
  }

  void keepRest() {
    if (pos > 0 && fill > pos) std::memmove(buf, buf + pos, (size_t)(fill - pos));
    request->message.bufferFill = fill - pos;
  }
};

int64_t readRequestLine(Reader& rd) {
  HTTPMESSAGE_* m = &rd.request->message;
  const char* line;
  int32_t n;
  do {
    int64_t got = rd.line(&line, &n, true);
    if (got != 1) return got;
  } while (n == 0);
  const char* end = line + n;
  const char* space = (const char*)std::memchr(line, ' ', (size_t)n);
  if (!space) return rd.fail(kSyntaxError);
  const char* proto = nullptr;
  for (const char* p = space + 1; p + 5 <= end; ++p)
    if (std::memcmp(p, "HTTP/", 5) == 0) proto = p;
  if (!proto) return rd.fail(kSyntaxError);
  Utf8Str_AssignUtf8(&m->method, line, (int32_t)(space - line));
  rd.request->methodCode = methodCode(line, (int32_t)(space - line));
  Utf8Str_AssignUtf8(&m->version, proto + 5, (int32_t)(end - proto - 5));
  const char* target = space + 1;
  const char* targetEnd = proto;
  while (target < targetEnd && isTrim(*target)) ++target;
  while (targetEnd > target && isTrim(targetEnd[-1])) --targetEnd;
  Utf8Str_AssignUtf8(&m->path, target, (int32_t)(targetEnd - target));
  return 1;
}

int64_t readHeaders(Reader& rd) {
  ARRAY_* headers = &rd.request->message.requestHeaders;
  int32_t lines = 0;
  for (;;) {
    const char* line;
    int32_t n;
    int64_t got = rd.line(&line, &n, true);
    if (got != 1) return got;
    if (n == 0) return 1;
    if (++lines > kMaxHeaderLines) return rd.fail(kHeaderOverflow);
    HttpMsg_AddHeaderLine(headers, line, n);
  }
}

int64_t readSized(Reader& rd, int64_t length, int64_t limit) {
  HTTPREQUEST_* r = rd.request;
  if (length < 0) return rd.fail(kBadLength);
  if (length > limit) return rd.fail(kPostOverflow);
  if (length > HTTPSERVER_MEMORY_BODY && !HttpServer_SpillBody(r)) return rd.fail(kPostOverflow);
  int64_t buffered = rd.takeBuffered(length);
  if (buffered < 0) return -1;
  if (buffered == length) return 1;
  // A multipart body is left on the connection: its parser reads it as it comes.
  if (r->methodCode == HTTPMETHOD_POST && r->bodyKind == HTTPBODY_MULTIPART) return 1;
  if (!rd.receive(length - buffered)) return -1;
  return 1;
}

int64_t readChunked(Reader& rd, int64_t limit) {
  HTTPREQUEST_* r = rd.request;
  int64_t total = 0;
  bool sizeSeen = false, afterData = false, spilled = false;
  uint64_t lastSize = 0;
  for (;;) {
    const char* line;
    int32_t n;
    int64_t got = rd.line(&line, &n, false);
    if (got != 1) return got == -2 ? -1 : got;
    if (n == 0) {
      if (afterData) {
        afterData = false;
        continue;
      }
      if (!sizeSeen || lastSize == 0) return 1;
      continue;
    }
    if (sizeSeen && lastSize == 0) continue;  // trailer fields are skipped
    afterData = false;
    uint64_t size;
    if (!chunkSize(line, n, &size)) continue;
    sizeSeen = true;
    lastSize = size;
    if (size == 0) continue;
    // Both limits are checked before any byte of the chunk is taken.
    if (size > (uint64_t)INT64_MAX - (uint64_t)total || total + (int64_t)size > limit) return rd.fail(kPostOverflow);
    if (total + (int64_t)size > HTTPSERVER_MEMORY_BODY && !spilled) {
      if (!HttpServer_SpillBody(r)) return rd.fail(kPostOverflow);
      spilled = true;
    }
    int64_t buffered = rd.takeBuffered((int64_t)size);
    if (buffered < 0) return -1;
    if (!rd.receive((int64_t)size - buffered)) return -1;
    total += (int64_t)size;
    afterData = true;
  }
}

}  // namespace

extern "C" {

void HttpServer_TempFile(STREAM_* s) {
  auto* f = (FILE_STREAM_*)s;
  if (f->data.file != VESSA_NO_FILE) FileStream_Close(s);
  FileStream_CreateTemp(s, nullptr, u"vessa_http_", Util_Random(nullptr), 0, FILE_FLAG_DELETE_ON_CLOSE);
}

int32_t HttpServer_SpillBody(HTTPREQUEST_* r) {
  auto* file = (STREAM_*)Mem_Alloc(sizeof(FILE_STREAM_));
  if (!file) return 0;
  FileStream_Init(file);
  HttpServer_TempFile(file);
  if (Err_GetCode() != 0) {
    file->procs.close(file);
    Mem_Free(file);
    return 0;
  }
  STREAM_* old = r->body;
  int64_t size = old->procs.getSize(old);
  if (size > 0) {
    // The memory stream's bytes are read where they lie.
    auto* m = (MEM_STREAM_*)old;
    for (int64_t at = 0; at < size;) {
      int64_t piece = size - at < kCopyPiece ? size - at : kCopyPiece;
      if (file->procs.write(file, m->data.buffer + at, (int32_t)piece) < piece) {
        file->procs.close(file);
        Mem_Free(file);
        return 0;
      }
      at += piece;
    }
  }
  r->body = file;
  return 1;
}

int64_t HttpServer_ParseRequest(HTTPREQUEST_* r, int64_t limit) {
  HTTPMESSAGE_* m = &r->message;
  if (!ensureBuffer(m)) {
    TcpClient_Disconnect(r->connection, 0);
    return -1;
  }
  Reader rd{r, m->buffer, m->bufferSize, 0, m->bufferFill};
  m->bufferFill = 0;
  int64_t got = readRequestLine(rd);
  if (got == 1) got = readHeaders(rd);
  if (got != 1) return got;

  const ARRAY_* headers = &m->requestHeaders;
  const char* type = HttpMsg_FindHeaderValue(headers, "Content-Type", 12);
  r->bodyKind = !type                            ? HTTPBODY_OTHER
                : beginsNoCase(type, kFormType)      ? HTTPBODY_URLENCODED
                : beginsNoCase(type, kMultipartType) ? HTTPBODY_MULTIPART
                                                     : HTTPBODY_OTHER;
  const char* length = HttpMsg_FindHeaderValue(headers, "Content-Length", 14);
  if (length) {
    r->contentLength = CText_ToInt64(length, -1, nullptr);
    got = readSized(rd, r->contentLength, limit);
  } else {
    r->contentLength = 0;
    if (limit < 0) return rd.fail(kPostOverflow);
    const char* coding = HttpMsg_FindHeaderValue(headers, "Transfer-Encoding", 17);
    if (coding && containsNoCase(coding, "chunked")) got = readChunked(rd, limit);
  }
  if (got != 1) return got;
  rd.keepRest();
  return r->body->procs.getSize(r->body);
}

}  // extern "C"
