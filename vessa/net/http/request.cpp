// Reading one request from a connection: the head line by line through the
// message's 4096-byte buffer, then the body by Content-Length or in chunks,
// into memory or, above 10 MiB, into a delete-on-close temporary file. Every
// limit is checked before the bytes it guards are received.
//
// Where a request ends is decided strictly, so that no intermediary can see
// the same bytes framed differently: Content-Length is digits only and must
// agree with every other Content-Length; it never comes with
// Transfer-Encoding; the only transfer coding is a final "chunked" (others:
// 501); chunk sizes are hexadecimal digits followed by nothing but an
// extension, and chunk data by its line end. A request that cannot be framed
// is answered 400 and its connection closed: its remaining bytes are never
// read as a request. The whole head must arrive within the head deadline
// (408 when some of it came), and a body must keep a pace: 4 KiB in every
// body time-out spent waiting for it.
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"
#include "vessa/net/http/read_internal.h"
#include "vessa/net/http/server_body_internal.h"
#include "vessa/net/http/text_internal.h"

#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/file.h"
#include "vessa/core/mem.h"
#include "vessa/core/number.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/message_internal.h"
#include "vessa/net/pace_internal.h"
#include "vessa/net/tcpserver_internal.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"

#include <cstring>
#include <mutex>

namespace {

using namespace vessa::http;

constexpr int32_t kMaxHeaderLines = 100;
// The piece in which a sized body passes from the socket into its stream.
constexpr int32_t kBodyPiece = 65536;
constexpr int64_t kCopyPiece = 10485760;

const char16_t kBufferOverflow[] = u"Http Request Error(Buffer overflow).";
const char16_t kSyntaxError[] = u"Http Syntax Error(Request error).";
const char16_t kHeaderOverflow[] = u"Http Request Error(Request Header overflow).";
const char16_t kPostOverflow[] = u"Http Request Error(Post Content overflow)";
const char16_t kBadLength[] = u"Http Syntax Error(Invalid Content-Length).";

const char16_t kBadFraming[] = u"Http Syntax Error(Invalid message framing).";
const char16_t kBadCoding[] = u"Http Request Error(Transfer-Encoding not supported).";
const char16_t kHeadTimeout[] = u"Http Request Error(Request head timed out).";

const char kBadRequest[] = "400 Bad Request";
const char kTooLarge[] = "413 Content Too Large";
const char kNotImplemented[] = "501 Not Implemented";
const char kRequestTimeout[] = "408 Request Timeout";

const char kFormType[] = "application/x-www-form-urlencoded";
const char kMultipartType[] = "multipart/form-data";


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

// One receive of whatever is waiting, up to the length, with the results of
// TcpClient_Read: the count, 0 when the peer closed (the connection is then
// closed) or the wait timed out (code 10060 recorded), -1 on an error. The
// head's own line search decides whether more is needed, so unlike that read
// it never asks the socket how much more is waiting: one call per request.
// -2 when the server's pool asked for a receive that does not wait and
// nothing had arrived.
int32_t receiveSome(TCPCLIENT_* c, char* into, int32_t length) {
  if (!c->connected) return TcpClient_Read(c, into, length, 0);
  bool once = TcpServer_BeforeReceive() != 0;
  int r = recv((SOCKET)(intptr_t)c->socket, into, length, once ? MSG_DONTWAIT : 0);
  if (r >= 0) TcpServer_Received(r, length);
  if (r > 0) return r;
  if (r == 0) {
    TcpClient_Disconnect(c, 0);
    return 0;
  }
  if (once && WSAGetLastError() == WSAEWOULDBLOCK) {
    TcpServer_Received(0, length);
    return -2;
  }
  if (WSAGetLastError() == WSAETIMEDOUT) {
    Err_Set(WSAETIMEDOUT, vessa::kMsgReadTimedOut, -1);
    return 0;
  }
  Socket_SetLastError();
  return -1;
}

// A body that stays in memory gets its room at once when the body stream is
// the memory kind: grown by doubling, a body just under the in-memory limit
// would take half as much again, and twice during the growth.
void reserveInMemory(STREAM_* body, int64_t length) {
  static const StreamProcs memoryProcs = [] {
    MEM_STREAM_ probe;
    MemStream_Init(&probe.stream);
    return probe.stream.procs;
  }();
  if (!body || body->procs.write != memoryProcs.write) return;
  MEM_STREAM_DATA_* d = &((MEM_STREAM_*)body)->data;
  int64_t need = d->size + length;
  if (length <= 0 || need <= d->capacity || need > INT32_MAX) return;
  auto* grown = (uint8_t*)Mem_Realloc(d->buffer, (uint32_t)need);
  if (!grown) return;  // the writes will grow it as they can
  d->buffer = grown;
  d->capacity = need;
}

// How a step of the reading ends: the next step may follow, the request
// failed (the error record says why), the client went away between
// requests, or no byte of a request had arrived yet. The values are the ones
// HttpServer_ReadRequest documents.
enum class Step : int64_t { next = 1, failed = -1, gone = -2, idle = -3 };

// The reader's view of the head buffer: bytes [pos, fill) are received and not
// yet consumed.
struct Reader : vessa::net::LineWindow {
  HTTPREQUEST_* request;
  vessa::net::Pace headPace;  // the deadline of the whole head
  // A body keeps the HTTP pace and the server's minimum average rate,
  // counted only while a receive waits for it. A byte now and then, each
  // inside the period, would otherwise hold the thread for as long as the
  // peer likes.
  BodyClock body;
  bool headBytes = false;  // some bytes of this request's head have come
  bool expectContinue = false;
  bool askedContinue = false;  // the request came with "Expect: 100-continue"

  TCPCLIENT_* connection() { return request->connection; }

  Step fail(const char16_t* message) {
    vessa::err::lib(message);
    TcpClient_Disconnect(connection(), 0);
    return Step::failed;
  }

  // Answers with a final status and closes: the peer learns why, and nothing
  // after this point on the connection is read as a request.
  Step refuse(const char* status, const char16_t* message) {
    HttpServer_Refuse(request, status);
    vessa::err::lib(message);
    return Step::failed;
  }

  // The head's remaining time goes into the receive wait when it is shorter
  // than the wait already set.
  bool waitWithinHead() {
    uint32_t left = headPace.left();
    if (left == 0) return false;
    TCPCLIENT_* c = connection();
    if (c->receiveTimeout == 0 || left < c->receiveTimeout) TcpClient_SetReceiveTimeout(c, left);
    return true;
  }

  // The next body receive waits no longer than the body's pace allows; false,
  // recorded as a read time-out, when its time is up already.
  bool waitWithinBody() { return body.beforeReceive(connection()); }

  Step headTimedOut() {
    if (!headBytes) return Step::gone;  // an idle connection just ends
    HttpServer_Refuse(request, kRequestTimeout);
    vessa::err::lib(kHeadTimeout);
    return Step::failed;
  }

  // next with the next line trimmed; otherwise the step the read ends with.
  // `head` chooses how a receive of nothing counts: gone while a head is
  // awaited, failed inside a chunked body. `raw` gets the line's length
  // before trimming (its line feed not counted), `folded` whether it began
  // with a space or tab.
  Step line(const char** text, int32_t* length, bool head, int32_t* raw = nullptr, bool* folded = nullptr) {
    vessa::net::Line l;
    // The count received, or (below 1) the step the read ends with.
    auto receive = [&](char* into, int32_t room) -> int64_t {
      if (head && !waitWithinHead()) return (int64_t)headTimedOut();
      if (!head && !waitWithinBody()) return (int64_t)Step::failed;
      int32_t r = receiveSome(connection(), into, room);
      if (r == -2) return (int64_t)(head && !headBytes ? Step::idle : Step::failed);
      if (r < 0) return (int64_t)Step::failed;
      if (r == 0) {
        if (head && connection()->connected && !headPace.kept()) return (int64_t)headTimedOut();
        return (int64_t)(head ? Step::gone : Step::failed);
      }
      if (head) {
        headBytes = true;
      } else {
        body.moved(r);
        body.pause();
      }
      return r;
    };
    auto got = Step(vessa::net::readLine<int64_t>(*this, size - 1, &l, receive,
                                                  [&] { return (int64_t)fail(kBufferOverflow); }));
    // A line found among the bytes already here waited for nothing: what
    // follows until the next receive is the server's time, not the peer's.
    if (!head) body.pause();
    if (got != Step::next) return got;
    if (raw) *raw = l.raw;
    if (folded) *folded = l.raw > 0 && (l.start[0] == ' ' || l.start[0] == '\t');
    *text = l.text;
    *length = l.length;
    return Step::next;
  }

  // Writes up to `want` buffered bytes to the body; the count, or -1.
  int64_t takeBuffered(int64_t want) {
    int64_t n = fill - pos < want ? fill - pos : want;
    STREAM_* s = request->body;
    if (n > 0 && s->procs.write(s, buf + pos, (int32_t)n) < n) return (int64_t)fail(vessa::kMsgStreamWrite);
    pos += (int32_t)n;
    return n;
  }

  // Bytes of the body are about to be awaited: a client that asked first is
  // told to go on, and no wait lasts longer than the body's pace allows.
  bool beforeBodyWait() {
    TcpServer_WillBlock();
    if (expectContinue) {
      expectContinue = false;
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      HttpServer_SendText(connection(), kContinue, (int32_t)sizeof(kContinue) - 1);
    }
    return waitWithinBody();
  }

  // The rest of `count` bytes from the connection into the body, each
  // receive under the body's pace.
  bool receive(int64_t count) {
    if (count <= 0) return true;
    auto* piece = (char*)Mem_Alloc(kBodyPiece);
    if (!piece) {
      vessa::err::lib(vessa::kMsgNoMemory);
      return false;
    }
    STREAM_* s = request->body;
    while (count > 0 && beforeBodyWait()) {
      int32_t got = receiveSome(connection(), piece, count < kBodyPiece ? (int32_t)count : kBodyPiece);
      if (got < 1) break;
      body.moved(got);
      body.pause();
      if (s->procs.write(s, piece, got) < got) {
        vessa::err::lib(vessa::kMsgStreamWrite);
        break;
      }
      count -= got;
    }
    Mem_Free(piece);
    return count == 0;
  }

  void keepRest() {
    if (pos > 0 && fill > pos) std::memmove(buf, buf + pos, (size_t)(fill - pos));
    request->message.bufferFill = fill - pos;
  }
};

Step readRequestLine(Reader& rd) {
  HTTPMESSAGE_* m = &rd.request->message;
  const char* line;
  int32_t n;
  do {
    Step got = rd.line(&line, &n, true);
    if (got != Step::next) return got;
  } while (n == 0);
  const char* end = line + n;
  // A peer that ends lines at a bare CR reads what follows one as a header
  // of its own, one this reader would never see.
  if (std::memchr(line, '\r', (size_t)n)) return rd.refuse(kBadRequest, kSyntaxError);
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
  while (target < targetEnd && vessa::net::isBlank(*target)) ++target;
  while (targetEnd > target && vessa::net::isBlank(targetEnd[-1])) --targetEnd;
  // A NUL or another control byte would cut or bend the path for whoever
  // reads it as text.
  for (const char* p = target; p < targetEnd; ++p)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) return rd.refuse(kBadRequest, kSyntaxError);
  Utf8Str_AssignUtf8(&m->path, target, (int32_t)(targetEnd - target));
  return Step::next;
}

Step readHeaders(Reader& rd) {
  ARRAY_* headers = &rd.request->message.requestHeaders;
  int32_t lines = 0;
  bool folded = false;
  bool host = false;
  bool type = false;
  auto next = [&](vessa::net::Line* l) { return rd.line(&l->text, &l->length, true, nullptr, &folded); };
  auto take = [&](const vessa::net::Line& l) -> Step {
    const char* line = l.text;
    int32_t n = l.length;
    // A folded continuation, a NUL, a bare CR (a line end to some peers), or
    // a space before the colon is read one way here and another way
    // elsewhere: none of them is taken, and none may vanish unseen either.
    if (folded || std::memchr(line, 0, (size_t)n) || std::memchr(line, '\r', (size_t)n))
      return rd.refuse(kBadRequest, kSyntaxError);
    const char* colon = (const char*)std::memchr(line, ':', (size_t)n);
    if (colon && colon > line && (colon[-1] == ' ' || colon[-1] == '\t')) return rd.refuse(kBadRequest, kSyntaxError);
    // A second Host: a proxy in front may have checked or routed by the
    // other one than the request procedure reads.
    if (beginsNoCase(line, n, "host:", 5)) {
      if (host) return rd.refuse(kBadRequest, kSyntaxError);
      host = true;
    }
    // So with a second Content-Type: the body's kind and boundary would be
    // taken from one line here and from the other one there.
    if (beginsNoCase(line, n, "content-type:", 13)) {
      if (type) return rd.refuse(kBadRequest, kSyntaxError);
      type = true;
    }
    HttpMsg_AddHeaderLine(headers, line, n);
    return Step::next;
  };
  return vessa::net::readFieldLines<Step>(&lines, kMaxHeaderLines, next, take,
                                          [&] { return rd.fail(kHeaderOverflow); });
}

Step readSized(Reader& rd, int64_t length, int64_t limit) {
  HTTPREQUEST_* r = rd.request;
  if (length > limit) {
    // A client waiting for the go-ahead is owed a final answer instead.
    if (rd.expectContinue) HttpServer_Refuse(r, kTooLarge);
    return rd.fail(kPostOverflow);
  }
  if (length > HTTPSERVER_MEMORY_BODY && !HttpServer_SpillBody(r)) return rd.fail(kPostOverflow);
  if (length <= HTTPSERVER_MEMORY_BODY) reserveInMemory(r->body, length);
  int64_t buffered = rd.takeBuffered(length);
  if (buffered < 0) return Step::failed;
  if (buffered == length) return Step::next;
  // A multipart body is left on the connection: its parser reads it as it
  // comes, each read waiting at most the body's period.
  if (r->methodCode == HTTPMETHOD_POST && r->bodyKind == HTTPBODY_MULTIPART) {
    rd.beforeBodyWait();
    return Step::next;
  }
  if (!rd.receive(length - buffered)) return Step::failed;
  return Step::next;
}

Step readChunked(Reader& rd, int64_t limit) {
  HTTPREQUEST_* r = rd.request;
  int64_t total = 0;
  bool spilled = false;
  for (;;) {
    const char* line;
    int32_t n;
    if (rd.fill - rd.pos < 2) rd.beforeBodyWait();
    Step got = rd.line(&line, &n, false);
    if (got != Step::next) return Step::failed;
    uint64_t size = 0;
    int kind = chunkLine(line, n, &size);
    if (kind == 0) return rd.refuse(kBadRequest, kBadFraming);
    // Both limits are checked before any byte of the chunk is taken. A
    // client that asked for the go-ahead learns why it is cut off, as it
    // would for an announced length over the limit.
    if (kind < 0 || size > (uint64_t)INT64_MAX - (uint64_t)total || total + (int64_t)size > limit) {
      if (rd.askedContinue) return rd.refuse(kTooLarge, kPostOverflow);
      return rd.fail(kPostOverflow);
    }
    if (size == 0) break;
    if (total + (int64_t)size > HTTPSERVER_MEMORY_BODY && !spilled) {
      if (!HttpServer_SpillBody(r)) return rd.fail(kPostOverflow);
      spilled = true;
    }
    int64_t buffered = rd.takeBuffered((int64_t)size);
    if (buffered < 0) return Step::failed;
    if (!rd.receive((int64_t)size - buffered)) return Step::failed;
    total += (int64_t)size;
    // The data must be followed by its line end and nothing else.
    int32_t raw = 0;
    got = rd.line(&line, &n, false, &raw);
    if (got != Step::next) return Step::failed;
    if (raw > 1 || (raw == 1 && rd.buf[rd.pos - 2] != '\r')) return rd.refuse(kBadRequest, kBadFraming);
  }
  // Trailer fields are read and dropped, as many as header lines may be. A
  // bare CR in one ends a line for some peers, and two of them an empty line:
  // the message would end there for them and its rest be a request.
  int32_t lines = 0;
  auto next = [&](vessa::net::Line* l) {
    Step got = rd.line(&l->text, &l->length, false);
    return got == Step::next ? got : Step::failed;
  };
  auto drop = [&](const vessa::net::Line& l) {
    if (std::memchr(l.text, '\r', (size_t)l.length)) return rd.refuse(kBadRequest, kBadFraming);
    return Step::next;
  };
  return vessa::net::readFieldLines<Step>(&lines, kMaxHeaderLines, next, drop,
                                          [&] { return rd.fail(kHeaderOverflow); });
}

// The Transfer-Encoding lines taken together: none, exactly "chunked", codings
// before a final chunked (not supported), or chunked not the last coding (the
// body cannot be framed).
enum class Coding { none, chunked, unsupported, unframed };

Coding codingHeaders(const ARRAY_* headers) {
  int seen = 0;
  bool chunkedLast = false;
  int32_t codings = 0;
  for (int32_t i = 0; i < headers->count; ++i) {
    int32_t n;
    const char* line = HttpMsg_LineAt(headers, i, &n);
    if (n < 18 || !beginsNoCase(line, "transfer-encoding:")) continue;
    seen = 1;
    const char* p = line + 18;
    const char* end = line + n;
    while (p <= end) {
      const char* comma = (const char*)std::memchr(p, ',', (size_t)(end - p));
      const char* itemEnd = comma ? comma : end;
      const char* a = p;
      const char* b = itemEnd;
      while (a < b && (*a == ' ' || *a == '\t')) ++a;
      while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
      if (a < b) {
        ++codings;
        chunkedLast = b - a == 7 && beginsNoCase(a, "chunked");
      }
      if (!comma) break;
      p = comma + 1;
    }
  }
  if (!seen) return Coding::none;
  if (!chunkedLast) return Coding::unframed;
  return codings == 1 ? Coding::chunked : Coding::unsupported;
}

const char16_t kTempPrefix[] = u"vessa_http_";
const char16_t kTempExtension[] = u".tmp";

char16_t* putDecimal(char16_t* p, uint32_t v) {
  char16_t digits[10];
  int32_t n = 0;
  do {
    digits[n++] = (char16_t)(u'0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *p++ = digits[--n];
  return p;
}

// The process id in a temporary file's name "vessa_http_<pid>_<n>.tmp", or 0
// when the name is not one of ours.
uint32_t ownerOf(const char16_t* name) {
  const char16_t* p = name;
  for (const char16_t* q = kTempPrefix; *q; ++q, ++p)
    if (*p != *q) return 0;
  uint64_t pid = 0;
  const char16_t* digits = p;
  for (; *p >= u'0' && *p <= u'9' && p - digits < 10; ++p) pid = pid * 10 + (uint64_t)(*p - u'0');
  if (p == digits || *p++ != u'_' || pid == 0 || pid > UINT32_MAX) return 0;
  const char16_t* number = p;
  while (*p >= u'0' && *p <= u'9') ++p;
  if (p == number || p - number > 10) return 0;
  for (const char16_t* q = kTempExtension; *q; ++q, ++p)
    if (*p != *q) return 0;
  return *p ? 0 : (uint32_t)pid;
}

bool processLives(uint32_t pid) {
  char16_t path[32] = u"/proc/";
  *putDecimal(path + 6, pid) = 0;
  return GetFileAttributesW((LPCWSTR)path) != INVALID_FILE_ATTRIBUTES;
}

// Removes the temporary files that processes which have ended left in the
// temporary folder (spilled bodies and uploaded parts of requests they were
// reading when they died). A file of a process that lives, this one's
// included, is left alone; so is every file when the system does not show
// which processes live.
void sweepTemporaryFiles() {
  if (!processLives(GetCurrentProcessId())) return;
  DWORD need = GetTempPathW(0, nullptr);
  if (need == 0 || need > 32000) return;
  auto* folder = (char16_t*)Mem_Alloc((uint32_t)((need + MAX_PATH + 4) * sizeof(char16_t)));
  if (!folder) return;
  DWORD n = GetTempPathW(need + 1, (LPWSTR)folder);
  if (n == 0 || n > need) {
    Mem_Free(folder);
    return;
  }
  if (folder[n - 1] != u'/' && folder[n - 1] != u'\\') folder[n++] = u'\\';
  std::memcpy(folder + n, u"vessa_http_*.tmp", 17 * sizeof(char16_t));
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((LPCWSTR)folder, &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const auto* name = (const char16_t*)found.cFileName;
      uint32_t pid = ownerOf(name);
      if (!pid || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || processLives(pid)) continue;
      int32_t length = 0;
      while (name[length] && length < MAX_PATH) ++length;
      std::memcpy(folder + n, name, (size_t)length * sizeof(char16_t));
      folder[n + length] = 0;
      DeleteFileW((LPCWSTR)folder);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  Mem_Free(folder);
}

}  // namespace

extern "C" {

int32_t HttpServer_CreateTemp(STREAM_* s, uint32_t flags, char16_t** path) {
  auto* f = (FILE_STREAM_*)s;
  if (f->data.file != VESSA_NO_FILE) FileStream_Close(s);
  if (path) *path = nullptr;
  DWORD need = GetTempPathW(0, nullptr);
  // Folder, separator, prefix, two numbers of ten digits, '_', ".tmp" and
  // the terminator.
  uint64_t room = (uint64_t)need + 48;
  auto* name = room < 32768 ? (char16_t*)Mem_Alloc((uint32_t)(room * sizeof(char16_t))) : nullptr;
  if (!name) {
    vessa::err::lib(vessa::kMsgNoMemory);
    return 0;
  }
  DWORD folder = GetTempPathW(need + 1, (LPWSTR)name);
  if (folder > need) folder = 0;
  if (folder > 0 && name[folder - 1] != u'/' && name[folder - 1] != u'\\') name[folder++] = u'\\';
  name[folder] = 0;
  // The process's id comes first: a later server start knows by it which
  // files a process that died mid-request left behind.
  char16_t prefix[24];
  char16_t* p = prefix;
  for (const char16_t* q = kTempPrefix; *q; ++q) *p++ = *q;
  p = putDecimal(p, GetCurrentProcessId());
  *p++ = u'_';
  *p = 0;
  uint32_t first = 0;
  // Private to this process's user: the temporary folder is everybody's.
  uint32_t number = 0;
  if (Platform_Random(&first, sizeof first))
    number = FileStream_CreateTemp(s, name, prefix, first, 0, FILE_ATTRIBUTE_TEMPORARY | flags);
  else
    vessa::err::os();
  if (f->data.file == VESSA_NO_FILE) {
    Mem_Free(name);
    if (Err_GetCode() == 0) vessa::err::lib(u"Failed to create a temporary file.");
    return 0;
  }
  if (path) {
    p = name + folder;
    for (const char16_t* q = prefix; *q; ++q) *p++ = *q;
    p = putDecimal(p, number);
    for (const char16_t* q = kTempExtension; *q; ++q) *p++ = *q;
    *p = 0;
    *path = name;
  } else {
    Mem_Free(name);
  }
  return 1;
}

void HttpServer_SweepTemporaryFiles(void) {
  static std::once_flag once;
  std::call_once(once, sweepTemporaryFiles);
}

void HttpServer_TempFile(STREAM_* s) { HttpServer_CreateTemp(s, FILE_FLAG_DELETE_ON_CLOSE, nullptr); }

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
  // The memory stream is not read again for this request: what it held
  // need not stay in memory beside the file.
  MemStream_Clear(old);
  r->body = file;
  return 1;
}

int64_t HttpServer_ParseRequest(HTTPREQUEST_* r, int64_t limit) {
  return HttpServer_ReadRequest(r, limit, HttpServer_LimitsOf(nullptr));
}

int64_t HttpServer_ReadRequest(HTTPREQUEST_* r, int64_t limit, const HttpServerLimits* limits) {
  HTTPMESSAGE_* m = &r->message;
  if (!ensureBuffer(m)) {
    TcpClient_Disconnect(r->connection, 0);
    return -1;
  }
  Reader rd{{m->buffer, m->bufferSize, 0, m->bufferFill},
            r,
            vessa::net::Pace(limits->headTimeout.load(std::memory_order_relaxed), vessa::net::Pace::kFixed),
            BodyClock()};
  rd.headBytes = m->bufferFill > 0;
  m->bufferFill = 0;
  Step got = readRequestLine(rd);
  if (got == Step::next) got = readHeaders(rd);
  if (got != Step::next) return (int64_t)got;

  const ARRAY_* headers = &m->requestHeaders;
  const char* type = HttpMsg_FindHeaderValue(headers, "Content-Type", 12);
  r->bodyKind = !type                            ? HTTPBODY_OTHER
                : beginsNoCase(type, kFormType)      ? HTTPBODY_URLENCODED
                : beginsNoCase(type, kMultipartType) ? HTTPBODY_MULTIPART
                                                     : HTTPBODY_OTHER;
  int64_t length = 0;
  int lengths = vessa::http::contentLength(headers, &length);
  Coding coding = codingHeaders(headers);
  if (lengths < 0) return (int64_t)rd.refuse(kBadRequest, kBadLength);
  if (coding != Coding::none && (lengths > 0 || Utf8Str_EqualsText(&m->version, "1.0", 3)))
    return (int64_t)rd.refuse(kBadRequest, kBadFraming);
  if (coding == Coding::unframed) return (int64_t)rd.refuse(kBadRequest, kBadFraming);
  if (coding == Coding::unsupported) return (int64_t)rd.refuse(kNotImplemented, kBadCoding);
  // Without its boundary a multipart body cannot be found to end.
  if (r->methodCode == HTTPMETHOD_POST && r->bodyKind == HTTPBODY_MULTIPART &&
      (lengths > 0 || coding == Coding::chunked) &&
      !HttpServer_HasBoundary(r))
    return (int64_t)rd.refuse(kBadRequest, kBadFraming);
  const char* expect = HttpMsg_FindHeaderValue(headers, "Expect", 6);
  rd.expectContinue = expect && beginsNoCase(expect, "100-continue") && !Utf8Str_EqualsText(&m->version, "1.0", 3);
  rd.askedContinue = rd.expectContinue;
  // A body's time runs from here.
  if (lengths > 0 || coding == Coding::chunked) {
    rd.body.start(limits->bodyTimeout.load(std::memory_order_relaxed),
                  limits->minBodyRate.load(std::memory_order_relaxed));
    TcpServer_BodyBegins();
  }
  if (lengths > 0) {
    r->contentLength = length;
    got = readSized(rd, length, limit);
  } else {
    r->contentLength = 0;
    if (limit < 0) return (int64_t)rd.fail(kPostOverflow);
    if (coding == Coding::chunked) got = readChunked(rd, limit);
  }
  if (got != Step::next) return (int64_t)got;
  rd.keepRest();
  return r->body->procs.getSize(r->body);
}

}  // extern "C"
