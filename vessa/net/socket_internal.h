// The dotted-address reader shared by the TCP client, the TCP server and the
// FTP data channel.
#pragma once
#include "vessa/core/vessa.h"

extern "C" {

// A dotted IPv4 address (no name resolution) to its network-order value;
// false leaves the output as it was.
int32_t Socket_ParseAddress(const char* text, uint32_t* address);

}  // extern "C"
