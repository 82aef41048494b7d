// The records a caller holds or embeds keep their documented layout: each is
// described here by its fields in order with their documented types, the
// offsets and size that order gives on this platform (natural alignment) are
// worked out from that description, and the library's record must match them
// field by field. A program that allocates a record by its documented size
// must never have library code write past it.
#include "vessa/core/array.h"
#include "vessa/net/ftp/ftpclient.h"
#include "vessa/net/ftp/server.h"
#include "vessa/net/http/client.h"
#include "vessa/net/http/cookie.h"
#include "vessa/net/http/message.h"
#include "vessa/net/http/params.h"
#include "vessa/net/http/server.h"
#include "vessa/net/http/session.h"
#include "vessa/net/tcpclient.h"
#include "vessa/net/tcpserver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace {

// A documented type: its size and alignment.
struct Kind {
  size_t size;
  size_t align;
};
constexpr Kind kI32{4, 4}, kU8{1, 1}, kI64{8, 8}, kPtr{8, 8}, kDateTime{8, 8};

struct Field {
  const char* name;
  Kind kind;
  size_t actual;  // offsetof in the library's record
};

struct Record {
  const char* name;
  size_t actualSize;
  std::vector<Field> fields;
};

// The documented layout's offset of every field and its size, in order.
struct Worked {
  std::vector<size_t> offsets;
  size_t size;
  size_t align;
};

Worked work(const Record& r) {
  Worked w{{}, 0, 1};
  for (const Field& f : r.fields) {
    w.size = (w.size + f.kind.align - 1) / f.kind.align * f.kind.align;
    w.offsets.push_back(w.size);
    w.size += f.kind.size;
    if (f.kind.align > w.align) w.align = f.kind.align;
  }
  w.size = (w.size + w.align - 1) / w.align * w.align;
  return w;
}

#define F(T, field, kind) Field{#field, kind, offsetof(T, field)}

// Records that embed another take its documented size, worked out first.
Kind documented(const Record& r) {
  Worked w = work(r);
  return Kind{w.size, w.align};
}

std::vector<Record> records() {
  std::vector<Record> out;
  out.push_back({"ARRAY_",
                 sizeof(ARRAY_),
                 {F(ARRAY_, items, kPtr), F(ARRAY_, capacity, kI32), F(ARRAY_, count, kI32), F(ARRAY_, sorted, kU8),
                  F(ARRAY_, create, kPtr), F(ARRAY_, destroy, kPtr)}});
  const Kind array = documented(out.back());
  out.push_back({"TCPCLIENT_",
                 sizeof(TCPCLIENT_),
                 {F(TCPCLIENT_, socket, kI32), F(TCPCLIENT_, connected, kU8), F(TCPCLIENT_, host, kPtr),
                  F(TCPCLIENT_, port, kI32), F(TCPCLIENT_, connectTimeout, kI32), F(TCPCLIENT_, receiveTimeout, kI32),
                  F(TCPCLIENT_, sendTimeout, kI32)}});
  const Kind tcpClient = documented(out.back());
  out.push_back({"TCPSERVER_",
                 sizeof(TCPSERVER_),
                 {F(TCPSERVER_, listenSocket, kI32), F(TCPSERVER_, state, kI32), F(TCPSERVER_, bindAddress, kPtr),
                  F(TCPSERVER_, port, kI32), F(TCPSERVER_, receiveTimeout, kI32), F(TCPSERVER_, sendTimeout, kI32),
                  F(TCPSERVER_, initialWorkers, kI32), F(TCPSERVER_, maxConnections, kI32),
                  F(TCPSERVER_, slots, kPtr), F(TCPSERVER_, handler, kPtr), F(TCPSERVER_, waiting, kI32),
                  F(TCPSERVER_, busy, kI32)}});
  const Kind tcpServer = documented(out.back());
  out.push_back({"HTTPMESSAGE_",
                 sizeof(HTTPMESSAGE_),
                 {F(HTTPMESSAGE_, version, kPtr), F(HTTPMESSAGE_, path, kPtr), F(HTTPMESSAGE_, method, kPtr),
                  F(HTTPMESSAGE_, requestHeaders, array), F(HTTPMESSAGE_, delimiter, kPtr),
                  F(HTTPMESSAGE_, statusCode, kPtr), F(HTTPMESSAGE_, reason, kPtr),
                  F(HTTPMESSAGE_, responseHeaders, array), F(HTTPMESSAGE_, buffer, kPtr),
                  F(HTTPMESSAGE_, bufferSize, kI32), F(HTTPMESSAGE_, bufferFill, kI32)}});
  const Kind message = documented(out.back());
  out.push_back({"HTTPCLIENT_",
                 sizeof(HTTPCLIENT_),
                 {F(HTTPCLIENT_, message, message), F(HTTPCLIENT_, connection, tcpClient)}});
  out.push_back({"NAMEVALUE_",
                 sizeof(NAMEVALUE_),
                 {F(NAMEVALUE_, sequence, kI32), F(NAMEVALUE_, name, kPtr), F(NAMEVALUE_, value, kPtr)}});
  out.push_back({"HTTPFILE_",
                 sizeof(HTTPFILE_),
                 {F(HTTPFILE_, sequence, kI32), F(HTTPFILE_, name, kPtr), F(HTTPFILE_, value, kPtr),
                  F(HTTPFILE_, contentType, kPtr), F(HTTPFILE_, stream, kPtr)}});
  out.push_back({"COOKIE_",
                 sizeof(COOKIE_),
                 {F(COOKIE_, sequence, kI32), F(COOKIE_, name, kPtr), F(COOKIE_, value, kPtr), F(COOKIE_, path, kPtr),
                  F(COOKIE_, domain, kPtr), F(COOKIE_, expiry, kDateTime)}});
  // Five procedures and the 64-bit post size limit after the TCP server.
  out.push_back({"HTTPSERVER_",
                 sizeof(HTTPSERVER_),
                 {F(HTTPSERVER_, tcp, tcpServer), F(HTTPSERVER_, onRequest, kPtr), F(HTTPSERVER_, onConnect, kPtr),
                  F(HTTPSERVER_, onDisconnect, kPtr), F(HTTPSERVER_, onError, kPtr), F(HTTPSERVER_, onUpload, kPtr),
                  F(HTTPSERVER_, postSizeLimit, kI64)}});
  out.push_back({"HTTPREQUEST_",
                 sizeof(HTTPREQUEST_),
                 {F(HTTPREQUEST_, connection, kPtr), F(HTTPREQUEST_, message, message),
                  F(HTTPREQUEST_, peerAddress, kPtr), F(HTTPREQUEST_, peerPort, kI32), F(HTTPREQUEST_, close, kU8),
                  F(HTTPREQUEST_, methodCode, kI32), F(HTTPREQUEST_, bodyKind, kI32),
                  F(HTTPREQUEST_, contentLength, kI64), F(HTTPREQUEST_, path, kPtr), F(HTTPREQUEST_, query, kPtr),
                  F(HTTPREQUEST_, body, kPtr), F(HTTPREQUEST_, queryParams, array),
                  F(HTTPREQUEST_, formParams, array), F(HTTPREQUEST_, files, array)}});
  out.push_back({"SESSIONENTRY_",
                 sizeof(SESSIONENTRY_),
                 {F(SESSIONENTRY_, id, kPtr), F(SESSIONENTRY_, data, kPtr), F(SESSIONENTRY_, expiry, kDateTime),
                  F(SESSIONENTRY_, attributes, array)}});
  // The lock in the reader/writer lock's form: the word's pointer, a try count.
  out.push_back({"SESSIONSTORE_",
                 sizeof(SESSIONSTORE_),
                 {F(SESSIONSTORE_, sessions, array), F(SESSIONSTORE_, lock, (Kind{16, 8}))}});
  out.push_back({"FTPSERVER_",
                 sizeof(FTPSERVER_),
                 {F(FTPSERVER_, tcp, tcpServer), F(FTPSERVER_, procs, (Kind{17 * 8, 8})),
                  F(FTPSERVER_, passivePortMin, kI32), F(FTPSERVER_, passivePortMax, kI32),
                  F(FTPSERVER_, dataTimeout, kI32), F(FTPSERVER_, rootDirectory, kPtr),
                  F(FTPSERVER_, allowAnonymous, kU8)}});
  out.push_back({"FTPSESSION_",
                 sizeof(FTPSESSION_),
                 {F(FTPSESSION_, userName, kPtr), F(FTPSESSION_, rootDirectory, kPtr),
                  F(FTPSESSION_, currentDirectory, kPtr), F(FTPSESSION_, commandWord, kPtr),
                  F(FTPSESSION_, commandArgument, kPtr), F(FTPSESSION_, renameSource, kPtr),
                  F(FTPSESSION_, loggedIn, kU8), F(FTPSESSION_, utf8, kU8), F(FTPSESSION_, passive, kU8),
                  F(FTPSESSION_, scrambling, kI32), F(FTPSESSION_, transfer, kPtr),
                  F(FTPSESSION_, commandBuffer, kPtr), F(FTPSESSION_, buffered, kI32)}});
  out.push_back({"FTPCLIENT_",
                 sizeof(FTPCLIENT_),
                 {F(FTPCLIENT_, control, tcpClient), F(FTPCLIENT_, passive, kU8), F(FTPCLIENT_, utf8, kU8),
                  F(FTPCLIENT_, user, kPtr), F(FTPCLIENT_, password, kPtr), F(FTPCLIENT_, lastReply, kPtr),
                  F(FTPCLIENT_, currentDir, kPtr), F(FTPCLIENT_, activePortMin, kI32),
                  F(FTPCLIENT_, activePortMax, kI32), F(FTPCLIENT_, scramble, kI32), F(FTPCLIENT_, transfer, kPtr)}});
  return out;
}

TEST(RecordLayout, CallerHeldRecordsKeepTheirDocumentedLayout) {
  for (const Record& r : records()) {
    SCOPED_TRACE(r.name);
    Worked w = work(r);
    EXPECT_EQ(r.actualSize, w.size) << r.name << " size";
    for (size_t i = 0; i < r.fields.size(); ++i)
      EXPECT_EQ(r.fields[i].actual, w.offsets[i]) << r.name << "." << r.fields[i].name;
  }
}

// The documented figures themselves, as the descriptions above work them
// out: a slip in a description must not pass for a layout.
TEST(RecordLayout, TheDescriptionsGiveTheDocumentedSizes) {
  const std::map<std::string, size_t> sizes = {
      {"TCPCLIENT_", 32},   {"TCPSERVER_", 64},  {"HTTPMESSAGE_", 144}, {"HTTPCLIENT_", 176},
      {"HTTPSERVER_", 112}, {"HTTPREQUEST_", 328}, {"SESSIONSTORE_", 56}, {"FTPCLIENT_", 96},
      {"FTPSERVER_", 232},  {"FTPSESSION_", 80}};
  size_t checked = 0;
  for (const Record& r : records()) {
    auto it = sizes.find(r.name);
    if (it != sizes.end()) {
      EXPECT_EQ(work(r).size, it->second) << r.name;
      ++checked;
    }
  }
  // A figure whose name no description carries would check nothing.
  EXPECT_EQ(checked, sizes.size());
}

}  // namespace
