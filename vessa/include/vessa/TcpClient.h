// vessa::TcpClient: one TCP client record of the library (the cutter's line).
#pragma once
#include "vessa/Utf8Str.h"
#include "vessa/net/tcpclient.h"

namespace vessa {

class TcpClient {
 public:
  TcpClient() { TcpClient_Init(&record_); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient() { TcpClient_Destroy(&record_); }

  void SetHost(Utf8Str host) { TcpClient_SetHost(&record_, host.CStr()); }
  void SetPort(uint32_t port) { TcpClient_SetPort(&record_, port); }
  // A time-out <= 0 keeps the stored one (10000 ms unless changed).
  bool Connect(int32_t timeout = -1) { return TcpClient_Connect(&record_, timeout) != 0; }
  void Disconnect(bool graceful) { TcpClient_Disconnect(&record_, graceful ? 1 : 0); }
  void SetReceiveTimeout(uint32_t milliseconds) { TcpClient_SetReceiveTimeout(&record_, milliseconds); }
  void SetSendTimeout(uint32_t milliseconds) { TcpClient_SetSendTimeout(&record_, milliseconds); }
  void SetNagle(bool on) { TcpClient_SetNagle(&record_, on ? 1 : 0); }
  int32_t Read(void* buffer, int32_t length, bool waitAll) {
    return TcpClient_Read(&record_, buffer, length, waitAll ? 1 : 0);
  }
  int32_t Write(const void* bytes, int32_t length) { return TcpClient_Write(&record_, bytes, length); }

  bool Connected() const { return record_.connected != 0; }
  TCPCLIENT_* Record() { return &record_; }

 private:
  TCPCLIENT_ record_;
};

}  // namespace vessa
