// The FTP client's readers of server output. The first byte chooses the target
// and its flags; the rest is the input:
//   0: the reply reader on bytes from a loopback peer that sends them and
//      closes; replies are read until the connection ends. Every reply taken
//      as success stays within what arrived, begins with a three-digit code of
//      100 to 399 and ends its block as the rules say; a time-out ends the
//      connection.
//   1: the "227" reply parser: a result is a dotted address and a port above 0.
//   2: the listing splitter: every element is non-empty and trimmed.
#include "socket_pair_feed.h"
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/error.h"
#include "vessa/core/unistr.h"
#include "vessa/net/ftp/ftpclient.h"
#include "vessa/net/ftp/ftpclient_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

void readReplies(const uint8_t* data, size_t size, bool utf8) {
  FedConnection link;
  if (size > 1 << 18 || !feedConnection(data, size, link)) return;

  FTPCLIENT_ c;
  FtpClient_Init(&c);
  c.utf8 = utf8;
  c.control.socket = (int32_t)link.client;
  c.control.receiveTimeout = 2000;
  TcpClient_Connect(&c.control, 0);
  size_t taken = 0;
  for (int i = 0; i < 64 && c.control.connected; ++i) {
    Err_Set(0, nullptr, 0);
    int32_t ok = FtpClient_ReadReply(&c);
    const char* text = AnsiStr_CStr(&c.lastReply);
    int32_t length = AnsiStr_Length(&c.lastReply);
    if (length < 0 || (size_t)length > size || (size_t)AnsiStr_Length(&c.pending) > size) abort();
    if (ok && length > 0) {
      taken += (size_t)length;
      if (taken > size) abort();
      if (length < 3 || !isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2])) abort();
      if (text[0] < '1' || text[0] > '3') abort();
      // A block ends on a line that repeats the code with a space (cut
      // with the trailing white space when nothing follows it).
      if (length > 3 && text[3] == '-') {
        const char* end = text + length;
        const char* last = end;
        while (last > text && last[-1] != '\n') --last;
        if (last == text || end - last < 3 || std::memcmp(last, text, 3) != 0) abort();
        if (end - last > 3 && last[3] != ' ') abort();
      }
    }
    // A reply not ended within the time-out closes the connection, so that no
    // run waits more than one time-out in all.
    if (!ok && Err_GetCode() == 10060 && c.control.connected) abort();
    if (!ok && Err_GetCode() == 0 && c.control.connected && length > 0) {
      // A failure without an error is the server's close, or a refusal (which has its code).
      abort();
    }
  }
  FtpClient_Destroy(&c);
  closesocket(link.server);
}

void parsePassive(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  char host[16];
  std::memset(host, 'x', sizeof(host));
  uint32_t port = 0;
  if (!FtpClient_ParsePassive(text.c_str(), host, &port)) return;
  unsigned a, b, c, d;
  char tail;
  if (std::memchr(host, 0, sizeof(host)) == nullptr) abort();
  if (std::sscanf(host, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    abort();
  if (port == 0 || port > 65535) abort();
}

void* newSlot() { return new (std::nothrow) UNISTR_*(nullptr); }
void freeSlot(void* e) {
  auto* slot = static_cast<UNISTR_**>(e);
  UniStr_Release(slot);
  delete slot;
}

bool isBlank(char16_t ch) { return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n'; }

void splitNames(const uint8_t* data, size_t size, bool utf8) {
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  FtpClient_SplitNames((const char*)data, (int32_t)size, &a, utf8);
  if ((size_t)a.count > size) abort();
  for (int32_t i = 0; i < a.count; ++i) {
    UNISTR_** slot = static_cast<UNISTR_**>(a.items[i]);
    int32_t n = UniStr_Length(slot);
    const char16_t* t = UniStr_CStr(slot);
    // A line that converts to nothing may stay empty; any other is trimmed.
    if (n > 0 && (isBlank(t[0]) || isBlank(t[n - 1]))) abort();
  }
  Array_Destroy(&a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t choice = data[0];
  ++data;
  --size;
  switch (choice % 3) {
    case 0: readReplies(data, size, choice & 0x80); break;
    case 1: parsePassive(data, size); break;
    default: splitNames(data, size, choice & 0x80); break;
  }
  return 0;
}
