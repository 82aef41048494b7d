// The multipart parser with the split point between the bytes already read and
// those still on the connection fuzzed: the input's first two bytes are the
// split, the third picks the boundary form, the rest is the body. The same
// body parsed wholly from memory must give the same fields and files.
#include "vessa/core/error.h"
#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/server.h"
#include "vessa/net/http/server_internal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string((const char*)(h + 1), (size_t)h->header.length) : ""; }

std::string streamText(STREAM_* s) {
  std::string out;
  if (!s) return out;
  s->procs.seek(s, 0);
  char buf[4096];
  for (;;) {
    int32_t n = s->procs.read(s, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
  }
  return out;
}

void upload(HTTPSERVER_*, HTTPREQUEST_* r) {
  auto* s = (STREAM_*)Mem_Alloc(sizeof(MEM_STREAM_));
  if (!s) return;
  MemStream_Init(s);
  HttpServer_SetFileStream(r, r->files.count - 1, s);
}

const char* kTypes[] = {"multipart/form-data; boundary=b", "multipart/form-data; boundary=--xY",
                        "multipart/form-data; boundary=\"q\"", "multipart/form-data; boundary= ab ; x=1"};

// Everything the parse produced, as one text.
std::string parse(HTTPSERVER_* server, const char* type, const uint8_t* body, size_t size, size_t split,
                  bool fromConnection) {
  int pair[2] = {-1, -1};
  TCPCLIENT_ connection;
  TcpClient_Init(&connection);
  if (fromConnection) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
    int big = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    for (size_t off = split; off < size;) {
      ssize_t n = write(pair[0], body + off, size - off);
      if (n <= 0) abort();
      off += (size_t)n;
    }
    shutdown(pair[0], SHUT_WR);
    connection.socket = pair[1];
    TcpClient_Connect(&connection, 0);
  }
  HTTPREQUEST_ r;
  HttpServer_InitRequest(&r, &connection);
  MEM_STREAM_ memory;
  MemStream_Init(&memory.stream);
  r.body = &memory.stream;
  HttpMsg_AddHeader(&r.message.requestHeaders, "Content-Type", -1, type, -1);
  if (fromConnection) {
    r.contentLength = (int64_t)size;
    if (split) memory.stream.procs.write(&memory.stream, body, (int32_t)split);
  } else if (size) {
    memory.stream.procs.write(&memory.stream, body, (int32_t)size);
  }
  int32_t count = HttpServer_ParseMultipart(server, &r);
  std::string out = std::to_string(count) + "\n";
  for (int32_t i = 0; i < r.formParams.count; ++i) {
    auto* v = (NAMEVALUE_*)r.formParams.items[i];
    out += "F" + str(v->name) + "=" + str(v->value) + "\n";
  }
  for (int32_t i = 0; i < r.files.count; ++i) {
    auto* f = (HTTPFILE_*)r.files.items[i];
    out += "P" + str(f->name) + "|" + str(f->value) + "|" + str(f->contentType) + "|" + streamText(f->stream) + "\n";
  }
  // Past the part limit, or at a part whose name, file name or type holds a
  // NUL, the parse stops: what was stored stays within the limit, and no
  // stored name holds a NUL.
  if (count == -3) {
    if (r.formParams.count + r.files.count > HttpServer_GetLimit(server, HTTPLIMIT_MAX_PARTS)) abort();
  } else if (count > -4 && count != r.formParams.count + r.files.count) {
    abort();
  }
  for (int32_t i = 0; i < r.files.count; ++i) {
    auto* f = (HTTPFILE_*)r.files.items[i];
    for (UTF8STR_* t : {f->name, f->value, f->contentType})
      if (str(t).find('\0') != std::string::npos) abort();
  }
  HttpServer_DestroyRequest(&r);
  memory.stream.procs.close(&memory.stream);
  TcpClient_Destroy(&connection);
  if (pair[0] >= 0) close(pair[0]);
  return out;
}

}  // namespace

// Longer inputs are cut here rather than refused, so that a long seed still
// gives its start: every byte is parsed twice and sent once through a socket.
constexpr size_t kMaxInput = 8192;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  if (size > kMaxInput) size = kMaxInput;
  size_t bodySize = size - 3;
  size_t split = ((size_t)data[0] << 8 | data[1]) % (bodySize + 1);
  const char* type = kTypes[data[2] % 4];
  const uint8_t* body = data + 3;

  HTTPSERVER_ server;
  HttpServer_Init(&server);
  HttpServer_SetUploadProc(&server, upload);
  // Half the inputs run under a small part limit, the others under 64 parts:
  // every part costs its own records, and a limit in the hundreds let one
  // input of parts a few bytes long take a hundred times another's time.
  HttpServer_SetLimit(&server, HTTPLIMIT_MAX_PARTS, data[2] & 0x10 ? 1 + (data[2] >> 5) : 64);
  std::string whole = parse(&server, type, body, bodySize, 0, false);
  std::string split_ = parse(&server, type, body, bodySize, split, true);
  // A body shorter than announced never arrives whole; a complete one gives the
  // same parts wherever it was split.
  if (whole != split_) abort();
  HttpServer_Destroy(&server);
  Err_Set(0, nullptr, 0);
  return 0;
}
