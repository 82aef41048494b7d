// The FTP data channel: one object per transfer moves the bytes of a file or a
// listing between a caller's stream and a TCP data connection, on a thread of
// its own. FtpDtpClient connects to a host and port it is given; FtpDtpServer
// listens on the next free port of a range (or, for the FTP server's passive
// mode, on one drawn at random within it) and accepts one connection from an
// expected peer, closing its listener as soon as it has that connection.
// Connections from any other address are closed as they come and the wait
// for the peer goes on (so that nobody who can reach the port ends the
// transfer by connecting first); "Invalid connection." is the outcome only
// when the time-out passes after such a connection. Used by the FTP server
// and the FTP client (library-internal, not exported).
//
// Life of an object: construct (new), set the fields, Open(), FtpDtp_Start,
// FtpDtp_Wait (or Abort), read state and error fields, delete. The owner reads
// the error fields only after the thread has ended and deletes the object only
// then (or when it was never started); neither destructor waits.
//
// Scrambled transfers (scramble == 1): the sending side first sends a 4-byte
// little-endian seed, then every data byte i (from 0 after the seed) is XORed
// with the key table at (seed + i) mod 1024. The sending side ends the data by
// closing its side of the connection.
//
// A transfer must keep a pace: at least FTPDTP_MIN_PROGRESS bytes in every
// period of its time-out (the receive time-out when receiving, the send
// time-out when sending; 0 means FTPDTP_DEFAULT_PERIOD), and no single wait
// on the data connection outlasts the period. A peer that moves a byte now and then,
// each within the time-out of one read or write, therefore fails like a silent
// one instead of holding the transfer for as long as it likes.
//
// Failures carry code 1 with "Connection timeout.", "Invalid connection.",
// "Not enough memory.", "Crypt error.", "Failed to write data into stream.",
// "Failed to read data from stream.", or a socket error (a transfer that
// falls below its pace is 10060 "Read timed out.").
#pragma once

#include "vessa/core/stream.h"
#include "vessa/core/strrec.h"
#include "vessa/net/tcpclient.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Bytes a sending transfer reads from its stream and sends at a time.
inline constexpr int32_t FTPDTP_BLOCK = 32768;
// A receiving transfer reads and stores in larger blocks: each is one socket
// read and one stream write, and a fast sender fills them.
inline constexpr int32_t FTPDTP_RECEIVE_BLOCK = 131072;
// The pace of a transfer: bytes per period, and the period (ms) when the
// time-out is 0. A slow link still moves them (32 KiB in a period of a few
// seconds).
inline constexpr int64_t FTPDTP_MIN_PROGRESS = 32768;
inline constexpr uint32_t FTPDTP_DEFAULT_PERIOD = 60000;

// The direction of a transfer, as FtpDtp_Start takes it.
inline constexpr int32_t FTPDTP_RECEIVE = 0;  // from the connection into the stream
inline constexpr int32_t FTPDTP_SEND = 1;     // from the stream to the connection

// idle until the connection exists, copying while bytes move, stopped once the
// thread has finished or an abort came (an abort's stop is never undone).
enum class FtpDtpState : int32_t { idle, copying, stopped };
inline constexpr FtpDtpState FTPDTP_IDLE = FtpDtpState::idle;
inline constexpr FtpDtpState FTPDTP_COPYING = FtpDtpState::copying;
inline constexpr FtpDtpState FTPDTP_STOPPED = FtpDtpState::stopped;

using FtpDtpThreadProc = uint32_t (*)(void* object);

struct FtpDtp {
  void* thread = nullptr;  // null until started
  FtpDtpThreadProc threadRoutine = nullptr;
  int32_t direction = FTPDTP_RECEIVE;
  STREAM_* stream = nullptr;        // not owned
  uint32_t port = 0;                // client: to connect to; server: listening, after Open
  uint32_t connectTimeout = 10000;  // ms to wait for the data connection
  uint32_t receiveTimeout = 5000;   // ms, applied to the data connection
  uint32_t sendTimeout = 5000;
  int32_t scramble = 0;  // scrambled only when exactly 1
  // Written by the transfer thread and by an abort from the owner's thread.
  std::atomic<FtpDtpState> state{FtpDtpState::idle};
  // Written by the transfer thread; the owner reads them after it has ended.
  int32_t errorCode = 0;
  UNISTR_* errorMessage = nullptr;
  // Orders an abort's shutdown of the data connection against the transfer
  // thread closing it, so that an abort never touches a reused descriptor.
  std::mutex socketLock;

  FtpDtp() = default;
  FtpDtp(const FtpDtp&) = delete;
  FtpDtp& operator=(const FtpDtp&) = delete;
  virtual ~FtpDtp();
  // After it a non-zero errorCode means failure.
  virtual void Open() = 0;
  virtual void Abort() {}

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
};

struct FtpDtpServer : FtpDtp {
  // -1 once closed; the accepting thread closes it while an abort may shut it down.
  std::atomic<int32_t> listenSocket{-1};
  TCPCLIENT_ connection;              // the accepted data connection
  UTF8STR_* bindAddress = nullptr;    // dotted IPv4; empty = any
  UTF8STR_* expectedPeer = nullptr;   // the accepted peer's dotted address must equal it
  int32_t portMin = 1024;
  int32_t portMax = 32767;
  // The FTP server's passive listeners: the port is drawn at random within
  // the range (and the process-wide counter is left alone), so that nobody
  // can tell which port a session's data will wait on next.
  bool randomPort = false;

  FtpDtpServer();
  ~FtpDtpServer() override;
  // The listening socket is closed as soon as one connection is accepted: a
  // second one is refused by the system, never queued behind the first.
  void Open() override;
  // Stops the transfer, closes both sockets and waits for the thread.
  void Abort() override;
};

struct FtpDtpClient : FtpDtp {
  TCPCLIENT_ connection;     // the outgoing data connection
  UTF8STR_* host = nullptr;  // dotted address or host name

  FtpDtpClient();
  ~FtpDtpClient() override;
  void Open() override {}
  // Stops the transfer at its next block and breaks its connection; does not
  // wait for the thread.
  void Abort() override;
};

// Stores the direction and the stream and starts the thread. When the thread
// cannot be created the system error is in the object and its state is stopped.
void FtpDtp_Start(FtpDtp* object, int32_t direction, STREAM_* stream);
// Waits up to `milliseconds` (0xFFFFFFFF: without limit) for the thread to end;
// true when it has ended or was never started.
int32_t FtpDtp_Wait(FtpDtp* object, uint32_t milliseconds);
// The connection's dotted peer address as a new string; the handle stays as it
// was when there is none.
void FtpDtp_PeerAddress(TCPCLIENT_* connection, UTF8STR_** address);
// The transfer proper, on the transfer thread, once the connection exists.
void FtpDtp_Copy(FtpDtp* object, TCPCLIENT_* connection);
// The process-wide next listening port (tests set it to make ports known).
void FtpDtp_SetNextPort(int32_t port);
int32_t FtpDtp_NextPort();
