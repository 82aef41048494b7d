// The FTP server's data connections: PORT and PASV prepare one data channel
// object, LIST and NLST send a listing built in memory, RETR and STOR move a
// file through a stream of the open procedures; during each of them the
// control connection stays open for ABOR and other commands. Also the default
// listing and file stream procedures.
//
// A prepared object serves one transfer. While a transfer runs, PASV and
// PORT are refused, so the running object is never replaced or destroyed
// before its thread has ended.
//
// Where this differs from the documented commands, and why:
// - PORT takes exactly six numbers of 0 to 255 separated by commas and
//   nothing else, and a port of 1024 or more; anything else gets "501 Invalid
//   parameters." and nothing is connected (a client must not be able to point
//   the server at a privileged service, even its own). An address other than
//   the client's own keeps the failure reply.
// - LIST, NLST, RETR and STOR that arrive while a transfer runs get the
//   failure reply at once, as PASV and PORT do: with no answer at all the
//   client would wait forever.
// - A LIST or NLST reads the control connection while its listing is sent,
//   as RETR and STOR do: ABOR stops it ("426" then "226"), and other
//   commands are answered meanwhile, so that a long listing, or one the
//   client stopped reading, can be stopped at once.
// - During a RETR or STOR a command is read once a line has begun (a whole
//   line, or 5 bytes of one) after any blank lines: blank lines alone start
//   no command, since a command's deadline that ran out on them would end the
//   transfer (dropping an upload) and the session.
// - LIST and NLST pass over leading argument words that begin with "-": the
//   option words clients send ("-la") are not folder names.
// - PASV listens on a port drawn at random within the passive range (not the
//   next one of a process-wide counter), its listener accepts one connection
//   and closes, and that connection must come from the control connection's
//   address: another session cannot predict the port and take the data. A
//   connection from another address is closed and the listener waits on for
//   the client's, so that nobody else can break the transfer by connecting
//   first.
// - The default file and listing procedures resolve paths relative to the
//   root's descriptor (see paths.cpp): a folder is listed through the
//   descriptor it was opened as, and an entry that is a link is listed as
//   itself, never looked through (a listing reads nothing outside the root).
// - The default STOR receives into a new temporary file beside the target and
//   renames it over the target only when the transfer ended well; on any
//   failure or abort the temporary file is removed and the earlier file is
//   left exactly as it was, also when the data connection never opens. A
//   file that is replaced keeps its permissions. The file
//   is synced before the rename and its folder after it, and only then does
//   the client hear "226": a crash after the reply keeps the whole upload.
// - A transfer that failed without ABOR is reported to the close procedure as
//   aborted: it did not complete, and an upload must not be kept as if it had.
//   APPE is not served.
#include "vessa/core/ansistr.h"
#include "vessa/core/array.h"
#include "vessa/core/dir.h"
#include "vessa/core/error.h"
#include "vessa/core/error_internal.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/mem.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/net/ftp/dtp_internal.h"
#include "vessa/net/ftp/server_internal.h"
#include "vessa/net/protocol_internal.h"
#include "vessa/net/ftp/write_behind_internal.h"

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr uint32_t kWaitSlice = 1000;
// The longest a command line begun during a transfer may take, when the
// server has no receive time-out.
constexpr uint64_t kLineDeadline = 60000;

void* newEntry() { return Mem_AllocZero(sizeof(FILEINFO_)); }
void freeEntry(void* e) {
  if (!e) return;
  FileInfo_Release((FILEINFO_*)e);
  Mem_Free(e);
}

void applyTimeouts(FTPSERVER_* server, FTPSESSION_* s, FtpDtp* o) {
  o->connectTimeout = server->dataTimeout;
  o->receiveTimeout = server->tcp.receiveTimeout;
  o->sendTimeout = server->tcp.sendTimeout;
  o->scramble = s->scrambling;
}

int32_t replyMessage(TCPCLIENT_* c, FTPSESSION_* s, const char* text) {
  UTF8STR_* m = nullptr;
  Utf8Str_AssignUtf8(&m, text, -1);
  int32_t r = FtpServer_ReplyError(c, s, &m);
  Utf8Str_Release(&m);
  return r;
}

// The object's error text as UTF-8, with its line breaks made spaces.
void errorText(const FtpDtp* o, UTF8STR_** out) {
  Utf8Str_AssignWide(out, UniStr_CStr(&o->errorMessage), UniStr_Length(&o->errorMessage));
  FtpServer_CleanText(out);
  Utf8Str_Trim(out, " ");
}

bool isAscii(const std::string& text) {
  const auto* p = (const unsigned char*)text.data();
  size_t n = text.size(), i = 0;
  uint64_t any = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= p[i];
  return (any & 0x8080808080808080ull) == 0;
}

// True when a command line has begun: a complete line in the session's
// buffer, or at least 5 bytes of one. What has arrived is taken into the
// buffer first (without waiting), and blank lines before the line are
// dropped: they are no command (the reader passes over them without a reply),
// and taken as the start of one they would make the session wait a whole
// line's deadline for a command that never comes, then end the transfer
// (losing an upload) and the session.
bool commandWaiting(TCPCLIENT_* c, FTPSESSION_* s) {
  uint8_t* buf = s->commandBuffer;
  int32_t room = FTPSERVER_COMMAND_BUFFER - s->buffered;
  int32_t arrived = c->connected && room > 0 ? TcpClient_Available(c) : 0;
  if (arrived > 0) {
    int32_t n = TcpClient_Read(c, buf + s->buffered, arrived < room ? arrived : room, 0);
    if (n > 0) s->buffered += n;
  }
  int32_t blank = 0;
  while (blank < s->buffered && vessa::net::isBlank(buf[blank])) ++blank;
  if (blank > 0) {
    std::memmove(buf, buf + blank, (size_t)(s->buffered - blank));
    s->buffered -= blank;
  }
  return s->buffered >= 5 || (s->buffered > 0 && std::memchr(buf, '\n', (size_t)s->buffered));
}

// How the wait for a running transfer ended: ABOR read (or the client gone,
// or the server stopping), and whether the session is to end after it.
struct Served {
  bool aborted = false;
  bool quit = false;
};

// Waits for the transfer thread of `o` in slices, reading the control
// connection in between: ABOR stops the transfer, a second transfer is
// refused at once, any other command is served while the data flows. Returns
// once the thread has ended, with the session's command word as it was (the
// final replies name the transfer's own command).
Served serveDuring(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, FtpDtp* o) {
  Served w;
  UTF8STR_* word = nullptr;
  Utf8Str_AssignUtf8(&word, Utf8Str_CStr(&s->commandWord), Utf8Str_Length(&s->commandWord));
  if (o->errorCode == 0) {
    for (;;) {
      if (FtpDtp_Wait(o, kWaitSlice)) break;
      // A stopping server ends its transfers rather than wait for them.
      if (__atomic_load_n(&server->tcp.state, __ATOMIC_SEQ_CST) != TCPSERVER_RUNNING) {
        w.aborted = true;
        break;
      }
      // Every command line already waiting is served in this slice. A
      // line begun must end within the control time-out as a whole: a
      // client that sends a byte now and then must not hold the session
      // (and the transfer) one read time-out per byte.
      while (!w.aborted && !w.quit && commandWaiting(c, s)) {
        uint64_t line = server->tcp.receiveTimeout ? server->tcp.receiveTimeout : kLineDeadline;
        if (FtpServer_ReadCommandUntil(c, s, GetTickCount64() + line) != FTP_COMMAND_READ) {
          // The client has gone, or cannot finish a line: the transfer
          // ends with the session.
          w.aborted = true;
          w.quit = true;
          break;
        }
        const char* cmd = Utf8Str_CStr(&s->commandWord);
        if (std::strcmp(cmd, "ABOR") == 0) {
          w.aborted = true;
          break;
        }
        // A second transfer cannot share the running one's data
        // connection: it is refused at once, so the client never waits
        // for an answer that would not come.
        bool refused = !std::strcmp(cmd, "STOR") || !std::strcmp(cmd, "RETR") || !std::strcmp(cmd, "NLST") ||
                       !std::strcmp(cmd, "LIST");
        if (refused) {
          if (FtpServer_ReplyError(c, s, nullptr) <= 0) w.quit = true;
        } else if (*cmd && FtpServer_Dispatch(server, c, s) < 0) {
          w.quit = true;
        }
      }
      if (w.aborted) break;
      if (s->transfer != o || o->errorCode != 0) break;
    }
  }
  if (w.aborted) o->Abort();
  FtpDtp_Wait(o, 0xFFFFFFFF);
  Utf8Str_Release(&s->commandWord);
  s->commandWord = word;
  return w;
}

// Sends a listing text over the prepared data connection and uses it up. The
// control connection is served meanwhile as during RETR: a long listing, or
// one the client stopped reading, can be aborted.
int32_t sendListing(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, const std::string& text) {
  ANSISTR_* ansi = nullptr;
  const char* bytes = text.data();
  int64_t size = (int64_t)text.size();
  // Plain ASCII reads the same in every ANSI code page: no conversion.
  if (!s->utf8 && !isAscii(text)) {
    AnsiStr_InitUtf8(&ansi, text.data(), (int32_t)text.size(), 0);
    bytes = AnsiStr_CStr(&ansi);
    size = AnsiStr_Length(&ansi);
  }
  BUF_STREAM_ stream;
  BufStream_Init(&stream.stream, bytes, size);
  int32_t r;
  if (!s->transfer) {
    r = replyMessage(c, s, vessa::kMsgDataNotReady);
  } else {
    FtpDtp* o = s->transfer;
    FtpServer_ReplyFixed(c, "125 Data connection ready, transfer starting.\r\n");
    FtpDtp_Start(o, FTPDTP_SEND, &stream.stream);
    Served w = serveDuring(server, c, s, o);
    if (w.aborted) {
      FtpServer_ReplyFixed(c, "426 Transfer aborted. Data connection closed.\r\n");
      r = FtpServer_ReplyFixed(c, "226 ABOR command successful.\r\n");
    } else if (o->errorCode != 0) {
      UTF8STR_* m = nullptr;
      errorText(o, &m);
      r = FtpServer_ReplyFormat(c, s, "550 Data connection error; %s\r\n", Utf8Str_CStr(&m));
      Utf8Str_Release(&m);
    } else {
      r = FtpServer_ReplyFixed(c, "226 Transfer complete.\r\n");
    }
    if (w.quit) r = -1;
    FtpServer_DestroyTransfer(s);
  }
  stream.stream.procs.close(&stream.stream);
  AnsiStr_Release(&ansi);
  return r;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void listLine(std::string& out, const FILEINFO_* e) {
  char head[128];
  uint32_t month = DateTime_Month(e->written);
  const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "";
  int n = std::snprintf(head, sizeof head, "%s %15llu %3s %02d  %04d ",
                        (e->attributes & 0x10) ? "drwxrwxrwx   1 owner    group" : "-rwxrwxrwx   1 owner    group",
                        (unsigned long long)e->size, name, (int)DateTime_Day(e->written),
                        (int)DateTime_Year(e->written));
  out.append(head, (size_t)n);
  UTF8STR_* u = nullptr;
  Utf8Str_AssignUniStr(&u, &e->name);
  out.append(Utf8Str_CStr(&u), (size_t)Utf8Str_Length(&u));
  Utf8Str_Release(&u);
  out.append("\r\n");
}

// The default LIST builds its text straight from the root-relative folder
// enumeration: the same lines as the entry list would give (the name as it is
// on disk), without an entry record, a UTF-16 name and three local-time
// conversions per entry. Files written in the same second share one conversion.
struct ListText {
  std::string* out;
  int64_t second = INT64_MIN;
  DATETIME_ written = 0;
};

char* putPadded(char* p, uint64_t v, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = n; i < width; ++i) *p++ = ' ';
  while (n) *p++ = digits[--n];
  return p;
}

char* putZeroed(char* p, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = (char)('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

BOOL addLine(const char* name, size_t length, const WIN32_FILE_ATTRIBUTE_DATA* data, void* user) {
  auto* t = (ListText*)user;
  uint64_t ticks = (uint64_t)data->ftLastWriteTime.dwHighDateTime << 32 | data->ftLastWriteTime.dwLowDateTime;
  int64_t second = (int64_t)(ticks / 10000000);
  if (second != t->second) {
    t->written = DateTime_FromFileTime((const FILETIME_*)&data->ftLastWriteTime, 1);
    t->second = second;
  }
  static const char kFile[] = "-rwxrwxrwx   1 owner    group ";
  static const char kFolder[] = "drwxrwxrwx   1 owner    group ";
  char head[96];
  char* p = head;
  std::memcpy(p, (data->dwFileAttributes & 0x10) ? kFolder : kFile, sizeof kFile - 1);
  p += sizeof kFile - 1;
  p = putPadded(p, (uint64_t)data->nFileSizeHigh << 32 | data->nFileSizeLow, 15);
  *p++ = ' ';
  uint32_t month = DateTime_Month(t->written);
  const char* m = month >= 1 && month <= 12 ? kMonths[month - 1] : "   ";
  std::memcpy(p, m, 3);
  p += 3;
  *p++ = ' ';
  p = putZeroed(p, DateTime_Day(t->written), 2);
  *p++ = ' ';
  *p++ = ' ';
  p = putZeroed(p, DateTime_Year(t->written) % 10000, 4);
  *p++ = ' ';
  t->out->append(head, (size_t)(p - head)).append(name, length).append("\r\n", 2);
  return TRUE;
}

// Clients put option words such as "-la" before the folder; they ask for
// nothing this listing does not already give, so each leading word that begins
// with "-" is passed over and the rest of the argument names the folder.
void skipOptions(UTF8STR_* const* argument, UTF8STR_** out) {
  const char* a = Utf8Str_CStr(argument);
  int32_t n = Utf8Str_Length(argument), i = 0;
  while (i < n && a[i] == '-') {
    while (i < n && a[i] != ' ') ++i;
    while (i < n && a[i] == ' ') ++i;
  }
  Utf8Str_AssignUtf8(out, a + i, n - i);
}

// LIST and NLST: both list first and then send; a listing uses the prepared
// data connection up, also when it failed.
int32_t listing(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, bool names) {
  UTF8STR_* path = nullptr;
  UTF8STR_* message = nullptr;
  ARRAY_ list;
  if (names)
    Array_Init(&list, FtpServer_NewNameCell, FtpServer_FreeNameCell);
  else
    Array_Init(&list, newEntry, freeEntry);
  void* proc = server->procs[names ? FTPSERVER_PROC_NAME_LIST : FTPSERVER_PROC_LIST];
  UTF8STR_* argument = nullptr;
  skipOptions(&s->commandArgument, &argument);
  bool ok = FtpServer_ResolveDir(s, &argument, &path) && proc;
  Utf8Str_Release(&argument);
  std::string text;
  bool direct = !names && proc == (void*)FtpServer_DefList;
  if (ok && direct) {
    FtpBelow b(s);
    ListText lines{&text};
    ok = Beneath_ListFolder(b.root(), Utf8Str_CStr(&path), addLine, &lines) || b.failed(&message, "Directory not found");
  } else if (ok) {
    ok = names ? ((FtpServerNameListProc)proc)(server, c, s, &path, &list, &message) != 0
               : ((FtpServerListProc)proc)(server, c, s, &path, &list, &message) != 0;
  }
  int32_t r;
  if (ok) {
    for (int32_t i = 0; !direct && i < list.count; ++i) {
      if (names) {
        auto* name = (UTF8STR_**)list.items[i];
        text.append(Utf8Str_CStr(name), (size_t)Utf8Str_Length(name)).append("\r\n");
      } else {
        listLine(text, (const FILEINFO_*)list.items[i]);
      }
    }
    r = sendListing(server, c, s, text);
  } else {
    r = FtpServer_ReplyError(c, s, &message);
  }
  FtpServer_DestroyTransfer(s);
  Array_Destroy(&list);
  Utf8Str_Release(&path);
  Utf8Str_Release(&message);
  return r;
}

// Exactly six decimal numbers of 0 to 255 separated by commas, nothing before
// or after them: anything else is a malformed PORT argument.
bool parsePort(const char* text, int32_t length, int v[6]) {
  int32_t i = 0;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) {
      if (i >= length || text[i] != ',') return false;
      ++i;
    }
    int digits = 0, value = 0;
    while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    v[k] = value;
  }
  return i == length;
}

// RETR (send = true) and STOR.
int32_t fileTransfer(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s, bool send) {
  int openSlot = send ? FTPSERVER_PROC_OPEN_READ : FTPSERVER_PROC_OPEN_WRITE;
  int closeSlot = send ? FTPSERVER_PROC_CLOSE_READ : FTPSERVER_PROC_CLOSE_WRITE;
  auto open = (FtpServerOpenProc)server->procs[openSlot];
  auto close = (FtpServerCloseProc)server->procs[closeSlot];
  UTF8STR_* path = nullptr;
  UTF8STR_* message = nullptr;
  int32_t r;
  if (!FtpServer_ResolveFile(s, &s->commandArgument, &path) || !open) {
    r = FtpServer_ReplyError(c, s, nullptr);
  } else if (!s->transfer) {
    r = replyMessage(c, s, vessa::kMsgDataNotReady);
  } else {
    STREAM_* stream = nullptr;
    if (!open(server, c, s, &path, &stream, &message) || !stream) {
      r = FtpServer_ReplyError(c, s, &message);
    } else {
      FtpDtp* o = s->transfer;
      FtpServer_ReplyFixed(c, "125 Data connection ready, transfer starting.\r\n");
      FtpDtp_Start(o, send ? FTPDTP_SEND : FTPDTP_RECEIVE, stream);
      Served w = serveDuring(server, c, s, o);
      bool aborted = w.aborted;
      bool ok = o->errorCode == 0;
      if (!ok) errorText(o, &message);
      if (close) {
        if (!aborted && ok) {
          ok = close(server, c, s, &path, stream, 0, &message) != 0;
        } else {
          UTF8STR_* scratch = nullptr;
          // A transfer that failed did not complete any more than an aborted
          // one: the close procedure is told so, and an upload is not kept.
          close(server, c, s, &path, stream, 1, &scratch);
          Utf8Str_Release(&scratch);
        }
      }
      if (s->transfer == o) FtpServer_DestroyTransfer(s);
      if (aborted) {
        FtpServer_ReplyFixed(c, "426 Transfer aborted. Data connection closed.\r\n");
        r = FtpServer_ReplyFixed(c, "226 ABOR command successful.\r\n");
      } else if (ok) {
        r = FtpServer_ReplyFixed(c, "226 Transfer complete.\r\n");
      } else {
        r = FtpServer_ReplyError(c, s, &message);
      }
      // A QUIT answered during the transfer ends the session now.
      if (w.quit) r = -1;
    }
  }
  Utf8Str_Release(&path);
  Utf8Str_Release(&message);
  return r;
}

// The listing procedures' entries, straight from the root-relative folder
// enumeration.
BOOL addName(const char* name, size_t length, const WIN32_FILE_ATTRIBUTE_DATA*, void* user) {
  auto* names = (ARRAY_*)user;
  // A leading U+FEFF is no part of a name.
  if (length >= 3 && (uint8_t)name[0] == 0xEF && (uint8_t)name[1] == 0xBB && (uint8_t)name[2] == 0xBF) {
    name += 3;
    length -= 3;
  }
  Array_SetCount(names, names->count + 1);
  Utf8Str_AssignUtf8((UTF8STR_**)names->items[names->count - 1], name, (int32_t)length);
  return TRUE;
}

BOOL addEntry(const char* name, size_t length, const WIN32_FILE_ATTRIBUTE_DATA* data, void* user) {
  auto* entries = (ARRAY_*)user;
  int32_t before = entries->count;
  Array_SetCount(entries, before + 1);
  if (entries->count != before + 1) return FALSE;
  auto* e = (FILEINFO_*)entries->items[before];
  UniStr_AssignUtf8(&e->name, name, (int32_t)length);
  e->attributes = data->dwFileAttributes;
  e->created = DateTime_FromFileTime((const FILETIME_*)&data->ftCreationTime, 1);
  e->accessed = DateTime_FromFileTime((const FILETIME_*)&data->ftLastAccessTime, 1);
  e->written = DateTime_FromFileTime((const FILETIME_*)&data->ftLastWriteTime, 1);
  e->size = (uint64_t)data->nFileSizeHigh << 32 | data->nFileSizeLow;
  return TRUE;
}

int32_t listFolder(FTPSESSION_* s, UTF8STR_** path, BeneathEntryProc proc, ARRAY_* list, UTF8STR_** message) {
  FtpBelow b(s);
  if (Beneath_ListFolder(b.root(), Utf8Str_CStr(path), proc, list)) return 1;
  return b.failed(message, "Directory not found");
}

// A file stream record over a handle the root-relative service opened.
FILE_STREAM_* streamOver(HANDLE h, size_t recordSize) {
  auto* f = (FILE_STREAM_*)Mem_AllocZero((uint32_t)recordSize);
  if (!f) {
    CloseHandle(h);
    return nullptr;
  }
  FileStream_Init(&f->stream);
  f->data.file = h;
  return f;
}

// An upload is received into a temporary file beside its target and put in
// the target's place only when it has ended well.
struct Upload {
  FILE_STREAM_ file;  // first: the stream the server is given
  BENEATH_NAME target;
  BENEATH_NAME temporary;
  int32_t (*write)(STREAM_*, const void*, int32_t);  // the file stream's own
  void (*close)(STREAM_*);
  FtpWriteBehind behind;  // made in place once the record exists
};

int32_t uploadWrite(STREAM_* stream, const void* bytes, int32_t count) {
  auto* u = (Upload*)stream;
  int32_t n = u->write(stream, bytes, count);
  if (n > 0) u->behind.wrote(n);
  return n;
}

// Whoever closes the stream (an application's own close procedure too): the
// background sync ends before the handle it uses does.
void uploadClose(STREAM_* stream) {
  auto* u = (Upload*)stream;
  u->behind.stop();
  u->close(stream);
}

}  // namespace

extern "C" {

int32_t FtpServer_TransferRunning(const FTPSESSION_* s) { return s->transfer && s->transfer->thread; }

void FtpServer_DestroyTransfer(FTPSESSION_* s) {
  FtpDtp* o = s->transfer;
  s->transfer = nullptr;
  if (!o) return;
  // The object outlives its thread, whatever ends the session.
  if (o->thread && !FtpDtp_Wait(o, 0)) {
    o->Abort();
    FtpDtp_Wait(o, 0xFFFFFFFF);
  }
  delete o;
}

int32_t FtpServer_CmdPort(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  if (FtpServer_TransferRunning(s)) return FtpServer_ReplyError(c, s, nullptr);
  FtpServer_DestroyTransfer(s);
  int v[6];
  if (!parsePort(Utf8Str_CStr(&s->commandArgument), Utf8Str_Length(&s->commandArgument), v) ||
      (v[4] << 8 | v[5]) < 1024)
    return FtpServer_ReplyFixed(c, "501 Invalid parameters.\r\n");
  int h1 = v[0], h2 = v[1], h3 = v[2], h4 = v[3], p1 = v[4], p2 = v[5];
  char host[64];
  std::snprintf(host, sizeof host, "%d.%d.%d.%d", h1, h2, h3, h4);
  // The data connection goes only to the client itself, never to a third
  // party named in the argument.
  char peer[16] = "";
  if (TcpClient_GetPeerAddress(c, peer) <= 0 || std::strcmp(peer, host) != 0) {
    vessa::err::clear();
    return FtpServer_ReplyError(c, s, nullptr);
  }
  auto* o = new FtpDtpClient;
  if (!o) return replyMessage(c, s, vessa::kMsgNoMemory);
  Utf8Str_AssignUtf8(&o->host, host, -1);
  o->port = (uint32_t)(p1 << 8 | p2);
  applyTimeouts(server, s, o);
  o->Open();
  s->passive = 0;
  s->transfer = o;
  return FtpServer_ReplyFixed(c, "200 PORT command successful.\r\n");
}

int32_t FtpServer_CmdPasv(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  if (FtpServer_TransferRunning(s)) return FtpServer_ReplyError(c, s, nullptr);
  FtpServer_DestroyTransfer(s);
  auto* o = new FtpDtpServer;
  if (!o) return replyMessage(c, s, vessa::kMsgNoMemory);
  char local[16] = "";
  FtpDtp_PeerAddress(c, &o->expectedPeer);
  int32_t code = Err_GetCode();
  if (TcpClient_GetLocalAddress(c, local) <= 0) local[0] = 0;
  if (code == 0) vessa::err::clear();
  Utf8Str_AssignUtf8(&o->bindAddress, local, -1);
  o->portMin = server->passivePortMin;
  o->portMax = server->passivePortMax;
  o->randomPort = true;
  applyTimeouts(server, s, o);
  o->Open();
  if (o->errorCode != 0) {
    UTF8STR_* m = nullptr;
    errorText(o, &m);
    delete o;
    int32_t r = FtpServer_ReplyFormat(c, s, "550- Unable to create listening socket for passive mode.\r\n550 %s\r\n",
                                      Utf8Str_CStr(&m));
    Utf8Str_Release(&m);
    return r;
  }
  s->passive = 1;
  s->transfer = o;
  for (char* p = local; *p; ++p)
    if (*p == '.') *p = ',';
  return FtpServer_ReplyFormat(c, s, "227 Entering Passive Mode (%s,%d,%d)\r\n", local, (int)((o->port >> 8) & 255),
                               (int)(o->port & 255));
}

int32_t FtpServer_CmdList(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) { return listing(server, c, s, false); }
int32_t FtpServer_CmdNlst(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) { return listing(server, c, s, true); }
int32_t FtpServer_CmdRetr(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return fileTransfer(server, c, s, true);
}
int32_t FtpServer_CmdStor(FTPSERVER_* server, TCPCLIENT_* c, FTPSESSION_* s) {
  return fileTransfer(server, c, s, false);
}

int32_t FtpServer_DefNameList(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, ARRAY_* names,
                              UTF8STR_** message) {
  return listFolder(s, path, addName, names, message);
}

int32_t FtpServer_DefList(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, ARRAY_* entries,
                          UTF8STR_** message) {
  return listFolder(s, path, addEntry, entries, message);
}

int32_t FtpServer_DefOpenRead(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, STREAM_** stream,
                              UTF8STR_** message) {
  FtpBelow b(s);
  HANDLE h = Beneath_OpenRead(b.root(), Utf8Str_CStr(path));
  if (h == INVALID_HANDLE_VALUE) return b.failed(message, vessa::kMsgFileNotFound);
  FILE_STREAM_* f = streamOver(h, sizeof(FILE_STREAM_));
  if (!f) {
    Utf8Str_AssignUtf8(message, vessa::kMsgNoMemory, -1);
    return 0;
  }
  *stream = &f->stream;
  return 1;
}

int32_t FtpServer_DefOpenWrite(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_* s, UTF8STR_** path, STREAM_** stream,
                               UTF8STR_** message) {
  FtpBelow b(s);
  BENEATH_NAME target{-1, {0}}, temporary{-1, {0}};
  // A link as the last name is followed (inside the root only): the upload
  // lands where it leads.
  if (!Beneath_OpenName(b.root(), Utf8Str_CStr(path), TRUE, &target)) return b.failed(message);
  HANDLE h = INVALID_HANDLE_VALUE;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (Beneath_NameAttributes(&target, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    SetLastError(ERROR_ACCESS_DENIED);
  else
    h = Beneath_CreateTemporary(&target, &temporary);
  if (h == INVALID_HANDLE_VALUE) {
    Beneath_Release(&target);
    return b.systemError(message);
  }
  auto* u = (Upload*)streamOver(h, sizeof(Upload));
  if (!u) {
    Beneath_RemoveFile(&temporary);
    Beneath_Release(&temporary);
    Beneath_Release(&target);
    Utf8Str_AssignUtf8(message, vessa::kMsgNoMemory, -1);
    return 0;
  }
  u->target = target;
  u->temporary = temporary;
  new (&u->behind) FtpWriteBehind(h);
  u->write = u->file.stream.procs.write;
  u->file.stream.procs.write = uploadWrite;
  u->close = u->file.stream.procs.close;
  u->file.stream.procs.close = uploadClose;
  *stream = &u->file.stream;
  return 1;
}

int32_t FtpServer_DefCloseWrite(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_**, STREAM_* stream, int32_t aborted,
                                UTF8STR_** message) {
  if (!stream) return 0;
  auto* u = (Upload*)stream;
  // The last buffered bytes must reach the file, and the file the disk,
  // before it takes the target's place: "226" promises an upload that a crash
  // right after it does not turn into an empty or partial file.
  int32_t code = Err_GetCode();
  vessa::err::clear();
  bool written = true;
  if (!aborted) {
    FileStream_Flush(stream);
    written = Err_GetCode() == 0;
    if (written && !u->behind.finish()) {
      Err_SetFromLastError();
      written = false;
    }
  }
  u->behind.stop();
  FileStream_Close(stream);
  if (Err_GetCode() != 0) written = false;
  stream->procs.close(stream);
  bool replaced = !aborted && written && Beneath_Replace(&u->temporary, &u->target);
  // The new name must be on the disk too before the client is told.
  bool ok = replaced && Beneath_SyncFolder(&u->target);
  if (!ok) {
    if (!aborted) {
      if (written) Err_SetFromLastError();
      Utf8Str_AssignWide(message, Err_GetMessage(), -1);
    }
    // The earlier file, if there was one, is left exactly as it was (unless
    // the replace itself went through, with only the folder's sync failing).
    if (!replaced) Beneath_RemoveFile(&u->temporary);
  } else if (code == 0) {
    vessa::err::clear();
  }
  Beneath_Release(&u->temporary);
  Beneath_Release(&u->target);
  u->behind.~FtpWriteBehind();
  Mem_Free(u);
  return ok ? 1 : 0;
}

int32_t FtpServer_DefCloseRead(FTPSERVER_*, TCPCLIENT_*, FTPSESSION_*, UTF8STR_**, STREAM_* stream, int32_t,
                               UTF8STR_**) {
  if (!stream) return 0;
  stream->procs.close(stream);
  Mem_Free(stream);
  return 1;
}

}  // extern "C"
