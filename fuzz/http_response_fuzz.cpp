// The HTTP client's response reader on bytes from a loopback peer: the input
// (after a first byte of choices) is what the server sends before it closes;
// the client adopts its end of the connection with an empty host and reads
// responses until the connection ends. Results stay within what arrived, heads
// stay within their line limit, interim heads are never the answer, a
// connection is kept only after a body whose end was announced, a read with no
// error recorded always has a status to show, a 101 is answered only to a
// request that asked for it (an Upgrade line, by a choice bit), no kept header
// line holds a CR or NUL, and every cookie it takes is readable.
#include "socket_pair_feed.h"
#include "vessa/core/error.h"
#include "vessa/core/stream.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/http/client.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Refusal {
  int calls;
  int refuseAt;
};
int32_t progress(int64_t total, int64_t done, void* arg) {
  auto* r = (Refusal*)arg;
  if (done < 0 || (total >= 0 && done > total)) abort();
  return r->calls++ != r->refuseAt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return 0;
  uint8_t choices = data[0];
  ++data;
  --size;

  FedConnection link;
  if (!feedConnection(data, size, link)) return 0;

  HTTPCLIENT_ c;
  HttpClient_Init(&c);
  c.connection.socket = (int32_t)link.client;
  c.connection.receiveTimeout = 2000;
  TcpClient_Connect(&c.connection, 0);
  Utf8Str_AssignUtf8(&c.message.method, (choices & 1) ? "HEAD" : "GET", -1);
  bool upgrade = choices & 0x20;
  if (upgrade) HttpMsg_AddHeader(&c.message.requestHeaders, "Upgrade", -1, "x", -1);

  MEM_STREAM_ body;
  MemStream_Init(&body.stream);
  Refusal refusal{0, (choices >> 1) & 7};
  bool withProgress = choices & 0x10;
  for (int i = 0; i < 16 && c.connection.connected; ++i) {
    int64_t before = body.data.size;
    Err_Set(0, nullptr, 0);
    int32_t r = HttpClient_ReadResponse(&c, &body.stream, withProgress ? progress : nullptr, &refusal);
    // A result never counts more than the stream received, nor the stream more
    // than the peer sent.
    if (r > body.data.size - before || body.data.size > (int64_t)size) abort();
    if (c.message.bufferFill < 0 || c.message.bufferFill > c.message.bufferSize) abort();
    // The head is bounded, and a malformed response or a body cut short ends
    // the connection.
    if (c.message.responseHeaders.count > 100) abort();
    if (r < 0 && Err_GetCode() == 1 && c.connection.connected) abort();
    // A response handed out has a three-digit status, never an interim one.
    const char* code = Utf8Str_CStr(&c.message.statusCode);
    bool answered = r >= 0 && Err_GetCode() == 0 && Utf8Str_Length(&c.message.statusCode) > 0;
    if (answered && (Utf8Str_Length(&c.message.statusCode) != 3 || !isdigit((unsigned char)code[0]) ||
                     !isdigit((unsigned char)code[1]) || !isdigit((unsigned char)code[2])))
      abort();
    if (answered && code[0] == '1' && std::strcmp(code, "101") != 0) abort();
    if (answered && (code[0] < '1' || code[0] > '5')) abort();
    if (answered && !upgrade && std::strcmp(code, "101") == 0) abort();
    for (int32_t h = 0; h < c.message.responseHeaders.count; ++h) {
      UTF8STR_** line = (UTF8STR_**)c.message.responseHeaders.items[h];
      int32_t n = Utf8Str_Length(line);
      if (std::memchr(Utf8Str_CStr(line), '\r', (size_t)n) || std::memchr(Utf8Str_CStr(line), 0, (size_t)n)) abort();
    }
    // A read that records no error has a response to show for it: a failure
    // never passes for an empty body.
    if (r >= 0 && Err_GetCode() == 0 && Utf8Str_Length(&c.message.statusCode) != 3) abort();
    // A kept connection follows a body whose end the head announced.
    if (r >= 0 && Err_GetCode() == 0 && c.connection.connected && !(choices & 1) && code[0] != '1' &&
        std::strcmp(code, "204") != 0 && std::strcmp(code, "304") != 0 &&
        !HttpMsg_FindHeaderValue(&c.message.responseHeaders, "Content-Length", 14) &&
        !HttpMsg_FindHeaderValue(&c.message.responseHeaders, "Transfer-Encoding", 17))
      abort();
    if (r <= 0) break;
  }

  COOKIELIST_ jar;
  HttpCookie_InitList(&jar);
  HttpClient_TakeCookies(&c.message, &jar);
  HttpClient_PutCookies(&c.message, &jar);
  HttpCookie_DestroyList(&jar);

  body.stream.procs.close(&body.stream);
  HttpClient_Destroy(&c);
  closesocket(link.server);
  return 0;
}
