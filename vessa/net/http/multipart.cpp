// Multipart form data, read as it arrives: bytes pass through a 1 MiB work
// buffer in which delimiters are searched; only the bytes that could still
// turn out to begin a delimiter wait there for the next read. Text fields
// collect in a part buffer, file parts go straight to their streams.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/params_internal.h"
#include "vessa/core/stream_internal.h"
#include "vessa/net/http/server_body_internal.h"

#include "platform/file.h"

#include <cstring>

namespace {

using namespace vessa::http;

constexpr int32_t kWorkSize = 1048576;
constexpr int32_t kMaxDelimiter = 524288;

void trim(const char*& p, const char*& end, const char* set) {
  while (p < end && std::strchr(set, *p) && *p) ++p;
  while (end > p && std::strchr(set, end[-1]) && end[-1]) --end;
}

// An uploaded part's temporary file. Its descriptor is held only while the
// part is being written and again once the request procedure touches the
// stream: a body of many small file parts must not use up the process's
// descriptors. The file is named, so it can be opened again, and is deleted
// when the stream closes. The record begins with a file stream, so it reads
// as one; its operations open the file first when it is parked.
struct PartFile {
  FILE_STREAM_ file;
  char16_t* path;
  int64_t parkedAt;
  bool parked;
};

PartFile* partOf(STREAM_* s) { return (PartFile*)s; }

bool holdsNul(UTF8STR_* text) { return std::memchr(textOf(text), 0, (size_t)lengthOf(text)) != nullptr; }

bool unpark(STREAM_* s) {
  PartFile* p = partOf(s);
  if (!p->parked) return true;
  StreamProcs procs = s->procs;
  FileStream_OpenEx(s, p->path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, 0);
  s->procs = procs;
  if (p->file.data.file == VESSA_NO_FILE) return false;
  p->parked = false;
  FileStream_Seek(s, p->parkedAt);
  return true;
}

int64_t partSize(STREAM_* s) { return unpark(s) ? FileStream_GetSize(s) : 0; }
int64_t partPosition(STREAM_* s) { return partOf(s)->parked ? partOf(s)->parkedAt : FileStream_GetPosition(s); }
int64_t partSeek(STREAM_* s, int64_t at) { return unpark(s) ? FileStream_Seek(s, at) : 0; }
int32_t partRead(STREAM_* s, void* b, int32_t n) { return unpark(s) ? FileStream_Read(s, b, n) : 0; }
int32_t partWrite(STREAM_* s, const void* b, int32_t n) { return unpark(s) ? FileStream_Write(s, b, n) : 0; }
void partClose(STREAM_* s) {
  PartFile* p = partOf(s);
  FileStream_SlotClose(s);
  if (p->path) DeleteFileW((LPCWSTR)p->path);
  Mem_Free(p->path);
  p->path = nullptr;
}

// Lets go of a part file's descriptor once its data is all written.
void park(STREAM_* s) {
  if (!s || s->procs.close != partClose || partOf(s)->parked) return;
  PartFile* p = partOf(s);
  p->parkedAt = FileStream_GetPosition(s);
  FileStream_Close(s);
  p->parked = true;
}

// A new part file, or null when none could be made.
STREAM_* newPartFile() {
  auto* p = (PartFile*)Mem_Alloc(sizeof(PartFile));
  if (!p) return nullptr;
  FileStream_Init(&p->file.stream);
  p->path = nullptr;
  p->parkedAt = 0;
  p->parked = false;
  if (!HttpServer_CreateTemp(&p->file.stream, 0, &p->path)) {
    FileStream_SlotClose(&p->file.stream);
    Mem_Free(p);
    return nullptr;
  }
  p->file.stream.procs = {partSize, partPosition, partSeek, partRead, partWrite, partClose};
  return &p->file.stream;
}

// A growable byte block for the current part.
struct PartBuffer {
  char* bytes = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;

  bool append(const char* p, int32_t n) {
    if (n <= 0) return true;
    if ((int64_t)length + n > INT32_MAX - 16) return false;
    if (length + n > capacity) {
      int64_t want = capacity ? (int64_t)capacity * 2 : 4096;
      while (want < (int64_t)length + n) want *= 2;
      if (want > INT32_MAX - 16) want = INT32_MAX - 16;
      auto* grown = (char*)Mem_Realloc(bytes, (uint32_t)want);
      if (!grown) return false;
      bytes = grown;
      capacity = (int32_t)want;
    }
    std::memcpy(bytes + length, p, (size_t)n);
    length += n;
    return true;
  }
  ~PartBuffer() { Mem_Free(bytes); }
};

struct Parser {
  HTTPSERVER_* server;
  HTTPREQUEST_* request;
  PartBuffer part;           // the current part's head, until its blank line
  UTF8STR_* name = nullptr;
  UTF8STR_* fileName = nullptr;
  UTF8STR_* contentType = nullptr;
  UTF8STR_* value = nullptr; // a field's bytes, handed to the form list whole
  bool headDone = false;
  bool filePart = false;
  // Why the body is refused (its rest is left unread): a kept text of a head
  // held a NUL, a head outgrew its limit, or the fields outgrew theirs.
  enum class Refusal { none, badHead, headTooLong, fieldsTooLarge } refusal = Refusal::none;
  STREAM_* stream = nullptr;
  int32_t headSearched = 0; // part bytes already known to hold no blank line
  int32_t stored = 0;
  int32_t parts = 0;         // delimiters passed: every part counts, stored or not
  int32_t maxParts = HTTPSERVER_MAX_PARTS;
  int64_t fieldBytes = 0;    // bytes of the fields stored so far
  // Before the first delimiter and after the closing one the bytes are a
  // preamble or an epilogue: no part, however long, only dropped.
  bool outside = true;
  int32_t virtualLeft = 2;  // the CR LF put before the body, so a first delimiter matches like any other

  ~Parser() {
    Utf8Str_Release(&name);
    Utf8Str_Release(&fileName);
    Utf8Str_Release(&contentType);
    Utf8Str_Release(&value);
  }

  bool refused() const { return refusal != Refusal::none; }

  void startFile() {
    ARRAY_* files = &request->files;
    int32_t before = files->count;
    int32_t at = Array_Add(files);
    if (files->count != before + 1) return;
    auto* f = (HTTPFILE_*)files->items[at];
    f->sequence = at;
    Utf8Str_Assign(&f->name, &name);
    Utf8Str_Assign(&f->value, &fileName);
    Utf8Str_Assign(&f->contentType, &contentType);
    stream = HttpServer_PartStream(server, request);
    filePart = true;
    ++stored;
  }

  void write(const char* p, int32_t n) {
    if (stream && n > 0) stream->procs.write(stream, p, n);
  }

  // A field's bytes, in the text that becomes its value. The fields of one
  // request hold at most the in-memory body limit together; the text grows
  // by doubling, never past what that limit leaves.
  void field(const char* p, int32_t n) {
    // A part without a name is dropped at its delimiter: nothing is kept.
    if (n <= 0 || lengthOf(name) == 0) return;
    int64_t length = lengthOf(value);
    if (fieldBytes + length + n > HTTPSERVER_MEMORY_BODY) {
      refusal = Refusal::fieldsTooLarge;
      return;
    }
    if (length + n + 1 > Utf8Str_Capacity(&value)) {
      int64_t want = length ? (length + 1) * 2 : 4096;
      while (want < length + n + 1) want *= 2;
      int64_t most = HTTPSERVER_MEMORY_BODY - fieldBytes + 1;
      Utf8Str_SetCapacity(&value, (int32_t)(want < most ? want : most));
      if (Utf8Str_Capacity(&value) < length + n + 1) {
        refusal = Refusal::fieldsTooLarge;
        return;
      }
    }
    Utf8Str_AppendText(&value, p, n);
  }

  void data(const char* p, int32_t n) {
    if (refused()) return;
    if (virtualLeft > 0) {
      int32_t d = n < virtualLeft ? n : virtualLeft;
      p += d;
      n -= d;
      virtualLeft -= d;
    }
    // A preamble or an epilogue is no part, whatever it holds: a head in it
    // would make a part that no delimiter opened and no limit counted.
    if (n <= 0 || outside) return;
    if (!headDone) {
      // The head collects up to its limit; the bytes after its blank line
      // are the part's first data.
      int32_t room = HTTPSERVER_MAX_PART_HEAD - part.length;
      int32_t take = n < room ? n : room;
      if (!part.append(p, take)) {
        refusal = Refusal::headTooLong;
        return;
      }
      p += take;
      n -= take;
      // Only the new bytes (and the three before them) can complete the blank line.
      int32_t from = headSearched > 3 ? headSearched - 3 : 0;
      headSearched = part.length;
      int32_t head = 0;
      if (memmem(part.bytes + from, (size_t)(part.length - from), "\r\n\r\n", 4))
        head = HttpServer_ParsePartHead(part.bytes, part.length, &name, &fileName, &contentType);
      if (head <= 0) {
        if (part.length >= HTTPSERVER_MAX_PART_HEAD) refusal = Refusal::headTooLong;
        return;
      }
      // The name, file name and type are kept with the part: read as text they
      // would end at a NUL ("a.php" where the length says "a.php\0.png").
      if (holdsNul(name) || holdsNul(fileName) || holdsNul(contentType)) {
        refusal = Refusal::badHead;
        return;
      }
      headDone = true;
      if (lengthOf(fileName) > 0 && lengthOf(name) > 0) {
        startFile();
        write(part.bytes + head, part.length - head);
      } else {
        field(part.bytes + head, part.length - head);
      }
      part.length = 0;
      if (refused()) return;
    }
    if (n <= 0) return;
    if (filePart)
      write(p, n);
    else
      field(p, n);
  }

  // `closing`: the delimiter ends the last part ("--" after it).
  void delimiter(bool closing) {
    if (headDone && !filePart && lengthOf(name) > 0) {
      int64_t length = lengthOf(value);
      if (HttpParams_AddTaken(&request->formParams, &name, &value) >= 0) {
        ++stored;
        fieldBytes += length;
      }
    }
    Utf8Str_Release(&value);
    part.length = 0;
    headSearched = 0;
    headDone = false;
    filePart = false;
    park(stream);
    stream = nullptr;
    Utf8Str_Clear(&name);
    Utf8Str_Clear(&fileName);
    Utf8Str_Clear(&contentType);
    virtualLeft = 0;
    outside = closing;
  }
};

// The next ';' of a header value at or after p that is outside a quoted
// string, or null. Only double quotes quote there (a backslash inside them
// takes the next byte as it stands); a single quote is a plain byte, and a
// boundary may hold one.
const char* nextParameter(const char* p, const char* end) {
  bool quoted = false;
  for (; p < end; ++p) {
    if (quoted) {
      if (*p == '\\' && p + 1 < end)
        ++p;
      else if (*p == '"')
        quoted = false;
    } else if (*p == '"') {
      quoted = true;
    } else if (*p == ';') {
      return p;
    }
  }
  return nullptr;
}

// The boundary parameter of the Content-Type value, as the delimiter
// "\r\n--" + boundary; false when there is none.
bool delimiterOf(HTTPREQUEST_* r, UTF8STR_** pattern) {
  const char* type = HttpMsg_FindHeaderValue(&r->message.requestHeaders, "Content-Type", 12);
  if (!type) return false;
  // The first parameter named "boundary" (in any case), its value up to the
  // next ';'. Parameters are cut at the ';' outside quoted strings, and only a
  // whole parameter name counts: "xboundary=" or a quoted value that holds
  // "boundary=" would give a boundary no other reader of the head sees, and
  // parts split where a reader in between splits none.
  const char* end = type + std::strlen(type);
  const char* semi = nextParameter(type, end);
  const char* p = nullptr;
  while (semi && !p) {
    const char* piece = semi + 1;
    semi = nextParameter(piece, end);
    const char* pieceEnd = semi ? semi : end;
    const char* eq = (const char*)std::memchr(piece, '=', (size_t)(pieceEnd - piece));
    if (!eq) continue;
    const char* key = piece;
    const char* keyEnd = eq;
    trim(key, keyEnd, " \t");
    if (!equalsNoCase(key, (int32_t)(keyEnd - key), "boundary")) continue;
    p = eq + 1;
    end = std::strchr(p, ';');
    if (!end) end = p + std::strlen(p);
  }
  if (!p) return false;
  while (p < end && *p == ' ') ++p;
  while (end > p && end[-1] == ' ') --end;
  int64_t n = end - p;
  if (n == 0 || n + 2 > kMaxDelimiter) return false;
  Utf8Str_SetCapacity(pattern, (int32_t)n + 5);
  Utf8Str_AppendText(pattern, "\r\n--", 4);
  Utf8Str_AppendText(pattern, p, (int32_t)n);
  return true;
}

}  // namespace

extern "C" {

const char* HttpServer_FindQuoted(const char* text, int32_t length, char c) {
  char quote = 0;
  for (int32_t i = 0; i < length; ++i) {
    char x = text[i];
    if (quote) {
      if (x == quote) quote = 0;
    } else if (x == '"' || x == '\'') {
      quote = x;
    } else if (x == c) {
      return text + i;
    }
  }
  return nullptr;
}

int32_t HttpServer_ParsePartHead(const char* part, int32_t length, UTF8STR_** name, UTF8STR_** fileName,
                                 UTF8STR_** contentType) {
  if (!part || length < 4) return 0;
  auto* blank = (const char*)memmem(part, (size_t)length, "\r\n\r\n", 4);
  if (!blank) return 0;
  int32_t headLength = (int32_t)(blank - part) + 4;
  const char* p = part;
  const char* end = blank + 2;  // each line keeps its CR LF
  if (p + 2 <= end && p[0] == '\r' && p[1] == '\n') p += 2;
  Utf8Str_Clear(name);
  Utf8Str_Clear(contentType);
  Utf8Str_Clear(fileName);
  while (p < end) {
    auto* crlf = (const char*)memmem(p, (size_t)(end - p), "\r\n", 2);
    const char* lineEnd = crlf ? crlf : end;
    const char* line = p;
    p = crlf ? crlf + 2 : end;
    while (line < lineEnd && (*line == ' ' || *line == '\t')) ++line;
    int32_t n = (int32_t)(lineEnd - line);
    // Field names match in any case, as everywhere in a head.
    if (n >= 20 && equalsNoCase(line, 20, "Content-Disposition:")) {
      const char* q = line + 20;
      while (q <= lineEnd) {
        const char* semi = HttpServer_FindQuoted(q, (int32_t)(lineEnd - q), ';');
        const char* pieceEnd = semi ? semi : lineEnd;
        const char* eq = HttpServer_FindQuoted(q, (int32_t)(pieceEnd - q), '=');
        if (eq) {
          const char* k = q;
          const char* kEnd = eq;
          trim(k, kEnd, " \t'\"");
          const char* v = eq + 1;
          const char* vEnd = pieceEnd;
          trim(v, vEnd, " \t");
          trim(v, vEnd, "'\"");
          if (equalsNoCase(k, (int32_t)(kEnd - k), "name"))
            Utf8Str_AssignUtf8(name, v, (int32_t)(vEnd - v));
          else if (equalsNoCase(k, (int32_t)(kEnd - k), "filename"))
            Utf8Str_AssignUtf8(fileName, v, (int32_t)(vEnd - v));
        }
        if (!semi) break;
        q = semi + 1;
      }
    } else if (n >= 13 && equalsNoCase(line, 13, "Content-Type:")) {
      const char* v = line + 13;
      const char* vEnd = lineEnd;
      trim(v, vEnd, " \t");
      Utf8Str_AssignUtf8(contentType, v, (int32_t)(vEnd - v));
    }
  }
  return headLength;
}

STREAM_* HttpServer_PartStream(HTTPSERVER_* server, HTTPREQUEST_* r) {
  if (r->files.count == 0) return nullptr;
  auto* f = (HTTPFILE_*)r->files.items[r->files.count - 1];
  if (!f->stream && server && server->onUpload) server->onUpload(server, r);
  if (!f->stream) f->stream = newPartFile();
  if (!f->stream) {
    // The part's bytes have nowhere to go; the stream stays empty.
    auto* file = (STREAM_*)Mem_Alloc(sizeof(FILE_STREAM_));
    if (!file) return nullptr;
    FileStream_Init(file);
    f->stream = file;
  }
  return f->stream;
}

int32_t HttpServer_HasBoundary(HTTPREQUEST_* r) {
  UTF8STR_* pattern = nullptr;
  bool ok = delimiterOf(r, &pattern);
  Utf8Str_Release(&pattern);
  return ok ? 1 : 0;
}

int32_t HttpServer_ParseMultipart(HTTPSERVER_* server, HTTPREQUEST_* r) {
  UTF8STR_* patternText = nullptr;
  if (!delimiterOf(r, &patternText)) {
    Utf8Str_Release(&patternText);
    return 0;
  }
  const char* pattern = textOf(patternText);
  const int32_t plen = lengthOf(patternText);

  STREAM_* body = r->body;
  int64_t bodySize = body->procs.getSize(body);
  int64_t total = r->contentLength > 0 ? r->contentLength : bodySize;
  body->procs.seek(body, 0);

  auto* work = (char*)Mem_Alloc(kWorkSize);
  if (!work) {
    Utf8Str_Release(&patternText);
    return 0;
  }
  int32_t result = 0;
  {
    Parser ps;
    ps.server = server;
    ps.request = r;
    const HttpServerLimits* limits = HttpServer_LimitsOf(server);
    ps.maxParts = limits->maxParts.load(std::memory_order_relaxed);
    bool tooMany = false;
    std::memcpy(work, "\r\n", 2);
    int32_t fill = 2;
    int64_t received = 0;
    bool fromStream = true;
    bool gone = false;
    // The body's bytes keep the HTTP pace and the minimum rate while the
    // parser waits for them (its own time between reads, the upload
    // procedure's included, not counted): a client sending a byte now and
    // then must not hold the thread. The period is the server's body
    // time-out, else the connection's receive time-out.
    uint32_t period = server ? limits->bodyTimeout.load(std::memory_order_relaxed) : r->connection->receiveTimeout;
    vessa::http::BodyClock clock;
    clock.start(period, limits->minBodyRate.load(std::memory_order_relaxed));
    for (;;) {
      bool complete = received >= total;
      // Pass on what is settled: delimiters found, and the bytes that cannot
      // begin one.
      int32_t start = 0;
      int32_t searchFrom = 0;
      for (;;) {
        const char* hit = (const char*)memmem(work + searchFrom, (size_t)(fill - searchFrom), pattern, (size_t)plen);
        if (!hit) break;
        int32_t at = (int32_t)(hit - work);
        if (at + plen + 2 > fill) {
          if (complete) break;  // nothing follows: plain data
          ps.data(work + start, at - start);
          start = at;
          goto refill;
        }
        const char* after = hit + plen;
        if ((after[0] == '\r' && after[1] == '\n') || (after[0] == '-' && after[1] == '-')) {
          ps.data(work + start, at - start);
          if (ps.refused()) goto done;
          ps.delimiter(after[0] == '-');
          if (after[0] == '\r' && ++ps.parts > ps.maxParts) {
            tooMany = true;
            goto done;
          }
          // The CR LF that ends a delimiter line begins the next part's head.
          start = after[0] == '\r' ? at + plen : at + plen + 2;
          searchFrom = start;
        } else {
          searchFrom = at + 1;
        }
      }
      if (complete) {
        ps.data(work + start, fill - start);
        break;
      }
      {
        int32_t keep = plen + 1;
        int32_t settled = fill - keep > start ? fill - keep : start;
        ps.data(work + start, settled - start);
        start = settled;
      }
    refill:
      if (ps.refused()) goto done;
      if (start > 0) {
        std::memmove(work, work + start, (size_t)(fill - start));
        fill -= start;
      }
      {
        int64_t want64 = total - received;
        int32_t room = kWorkSize - fill;
        int32_t want = want64 < room ? (int32_t)want64 : room;
        int32_t n;
        if (fromStream && body->procs.getPosition(body) >= bodySize) fromStream = false;
        if (fromStream) {
          n = body->procs.read(body, work + fill, want);
          if (n <= 0) break;
        } else {
          // A client that fell behind the pace counts as a read that timed out.
          if (!clock.beforeReceive(r->connection)) {
            gone = true;
            break;
          }
          n = TcpClient_Read(r->connection, work + fill, want, 0);
          if (n > 0) clock.moved(n);
          clock.pause();
          if (n == 0) {  // the client went away, or the read timed out
            gone = true;
            break;
          }
          if (n < 0) break;
        }
        fill += n;
        received += n;
      }
    }
  done:
    park(ps.stream);
    if (tooMany) {
      result = -3;
    } else if (ps.refusal == Parser::Refusal::badHead) {
      result = -4;
    } else if (ps.refusal == Parser::Refusal::headTooLong) {
      result = -5;
    } else if (ps.refusal == Parser::Refusal::fieldsTooLarge) {
      result = -6;
    } else if (gone) {
      result = -2;
    } else {
      HttpParams_SortList(&r->formParams);
      HttpParams_SortList(&r->files);
      result = ps.stored;
    }
  }
  Mem_Free(work);
  Utf8Str_Release(&patternText);
  return result;
}

}  // extern "C"
