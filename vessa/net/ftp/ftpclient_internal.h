// What the FTP client's control side and transfer side share: sending a line on
// the control connection and turning replies and conversions into results.
#pragma once

#include "vessa/net/ftp/ftpclient.h"
#include "vessa/net/protocol_internal.h"

extern "C" {

// The control connection's reply reader and the listing splitter, reached by
// the fuzz targets.
int32_t FtpClient_ReadReply(FTPCLIENT_* client);
void FtpClient_SplitNames(const char* text, int32_t length, ARRAY_* array, int32_t utf8);
// The host and port of a "227" reply; false for a reply without six numbers of
// 0 to 255 in parentheses. `host` holds at least 16 bytes.
int32_t FtpClient_ParsePassive(const char* reply, char* host, uint32_t* port);

}  // extern "C"

namespace vessa::ftpclient {

// The code page of command arguments and replies on the wire.
inline uint16_t wireCodePage(const FTPCLIENT_* c) { return c->utf8 ? 65001 : 0; }

using vessa::net::isBlank;
using vessa::net::lengthOf;
using vessa::net::textOf;

// Drops what the server has sent so far (kept reply bytes included), then
// sends the whole line. False with the write's error.
bool sendLine(FTPCLIENT_* c, const char* line, int32_t length);
// sendLine, then the reply.
bool exchange(FTPCLIENT_* c, const char* line, int32_t length);
// True when the bytes hold a carriage return or a line feed, recording the
// refusal: such a text would end the line early and start another command.
bool refuseLineBreaks(const char* text, int32_t length);

}  // namespace vessa::ftpclient
