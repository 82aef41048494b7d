// What the FTP server's files share: the command reader and the replies, path
// resolution and the local paths of the default procedures, and the command
// handlers. Everything here runs on the session's thread.
#pragma once
#include "vessa/net/ftp/server.h"

#include "platform/beneath.h"

#include <cstdarg>
#include <string>

extern "C" {

// Session life: the TCP server's connection handler.
void FtpServer_SessionMain(TCPSERVER_* server, TCPCLIENT_* connection, uint32_t* userData);

// How reading one command line ends.
typedef enum FtpCommandRead {
  FTP_COMMAND_READ = 0,     // a line was read into the session's word and argument
  FTP_COMMAND_FAILED = -1,  // a read failure, or a line over 4096 bytes ("Buffer overflow")
  FTP_COMMAND_GONE = -2,    // no line within the time allowed, or the client closed the connection
} FtpCommandRead;

FtpCommandRead FtpServer_ReadCommand(TCPCLIENT_* connection, FTPSESSION_* session);
// The same with a deadline for the whole line (GetTickCount64 milliseconds;
// 0: none, each read waits up to the connection's receive time-out): gone once
// it has passed. The connection's receive time-out is the control time-out
// again when a line is returned.
FtpCommandRead FtpServer_ReadCommandUntil(TCPCLIENT_* connection, FTPSESSION_* session, uint64_t deadline);
// Runs the command read last; the result of its last reply write, or -1 when
// the session is to end.
int32_t FtpServer_Dispatch(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);

// Sends a reply whole: UTF-8 when the session asked for it, else in the system
// ANSI code page. The result of the write (> 0 while the connection works).
int32_t FtpServer_Reply(TCPCLIENT_* connection, FTPSESSION_* session, UTF8STR_* const* text);
// A fixed ASCII reply.
int32_t FtpServer_ReplyFixed(TCPCLIENT_* connection, const char* text);
// A reply made with the library's printf.
int32_t FtpServer_ReplyFormat(TCPCLIENT_* connection, FTPSESSION_* session, const char* format, ...);
// "550 <message>" with line breaks and TABs made spaces and the ends trimmed,
// or "550 <WORD> command failed." when that leaves nothing.
int32_t FtpServer_ReplyError(TCPCLIENT_* connection, FTPSESSION_* session, UTF8STR_* const* message);
// A text to be put into a reply: CR, LF and TAB become spaces, so that it can
// never end the reply early or start another one.
void FtpServer_CleanText(UTF8STR_** text);
// A path as it stands between the double quotes of a 257 reply: each '"'
// doubled (RFC 959, appendix II), so that a client finds where the path ends,
// and cleaned as above.
void FtpServer_QuotePath(UTF8STR_* const* path, UTF8STR_** out);

// Virtual path resolution: dots resolved, never above the root. False leaves
// the output as it was.
int32_t FtpServer_ResolveDir(FTPSESSION_* session, UTF8STR_* const* argument, UTF8STR_** out);
int32_t FtpServer_ResolveFile(FTPSESSION_* session, UTF8STR_* const* argument, UTF8STR_** out);
// The default procedures' view of the session's root: every file operation
// is made relative to the root's descriptor (platform/beneath.h), and a
// failure becomes the client's message here. Restores a clear error record on
// leaving when it was clear on entry, unless a system error is to be kept.
}  // extern "C"
class FtpBelow {
 public:
  explicit FtpBelow(FTPSESSION_* session);
  ~FtpBelow();
  FtpBelow(const FtpBelow&) = delete;
  FtpBelow& operator=(const FtpBelow&) = delete;
  // The root as the platform takes it.
  LPCWSTR root() const { return (LPCWSTR)root_.c_str(); }
  // The last failure was a way out of the root / a missing name.
  bool outside() const;
  bool missing() const;
  // 0, with: nothing for a way out; `notFound` for a missing name; else the
  // system's text.
  int32_t failed(UTF8STR_** message, const char* notFound = nullptr);
  int32_t systemError(UTF8STR_** message);
  // The name is a file, or a link to a file inside the root; else false with
  // the message set.
  bool isFile(UTF8STR_* const* path, const BENEATH_NAME* name, UTF8STR_** message);

 private:
  std::u16string root_;
  int32_t code_ = 0;
  bool keep_ = false;
};
extern "C" {

// Array elements that point at one UTF8STR_* handle.
void* FtpServer_NewNameCell(void);
void FtpServer_FreeNameCell(void* cell);

// Command handlers (the result of their last reply write).
int32_t FtpServer_CmdCwd(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdMkd(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdRmd(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdDele(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdRnfr(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdRnto(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdSize(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdMdtm(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdPort(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdPasv(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdList(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdNlst(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdRetr(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);
int32_t FtpServer_CmdStor(FTPSERVER_* server, TCPCLIENT_* connection, FTPSESSION_* session);

// True while a RETR or STOR of this session runs (PASV and PORT are refused).
int32_t FtpServer_TransferRunning(const FTPSESSION_* session);
void FtpServer_DestroyTransfer(FTPSESSION_* session);

// The default procedures.
int32_t FtpServer_DefChangeDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, UTF8STR_** message);
int32_t FtpServer_DefMakeDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, UTF8STR_** message);
int32_t FtpServer_DefRemoveDir(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, UTF8STR_** message);
int32_t FtpServer_DefDeleteFile(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, UTF8STR_** message);
int32_t FtpServer_DefRename(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** source, UTF8STR_** target,
                            UTF8STR_** message);
int32_t FtpServer_DefFileTime(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, DATETIME_* time,
                              UTF8STR_** message);
int32_t FtpServer_DefFileSize(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, uint64_t* size,
                              UTF8STR_** message);
int32_t FtpServer_DefNameList(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, ARRAY_* names,
                              UTF8STR_** message);
int32_t FtpServer_DefList(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, ARRAY_* entries,
                          UTF8STR_** message);
int32_t FtpServer_DefOpenWrite(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, STREAM_** stream,
                               UTF8STR_** message);
int32_t FtpServer_DefCloseWrite(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, STREAM_* stream,
                                int32_t aborted, UTF8STR_** message);
int32_t FtpServer_DefOpenRead(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, STREAM_** stream,
                              UTF8STR_** message);
int32_t FtpServer_DefCloseRead(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_** path, STREAM_* stream,
                               int32_t aborted, UTF8STR_** message);

}  // extern "C"
