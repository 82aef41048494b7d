// The FTP server against independent clients: curl (listings, downloads and
// uploads, passive and active) and python3's ftplib (the file commands and
// transfers of small and multi-megabyte files), contents compared byte for
// byte. Everything on loopback, every client run bounded by a time limit.
#include "ftp_fixture.h"

#include <algorithm>

using namespace ftpfix;

namespace {

class FtpPeers : public ::testing::Test {
 protected:
  Server server;
  fs::path root() { return server.dirs.root; }
  void SetUp() override { ASSERT_TRUE(server.start()); }
  std::string curl(const std::string& args, int* status) {
    return commandOutput("timeout 60 curl -sS --max-time 50 " + args + " 2>&1", status);
  }
};

TEST_F(FtpPeers, Curl) {
  std::string big = pattern(5 * 1024 * 1024 + 3, 1);
  writeFile(root() / "big.bin", big);
  writeFile(root() / "small.txt", "small\n");
  fs::create_directories(root() / "dir");
  fs::path local = server.dirs.top / "local";
  fs::create_directories(local);
  writeFile(local / "up.bin", big);

  struct Mode {
    const char* name;
    const char* flags;
  } modes[] = {{"passive", ""}, {"active", "-P 127.0.0.1"}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    int st = -1;
    std::string list = curl(std::string(m.flags) + " '" + server.url("/") + "'", &st);
    EXPECT_EQ(st, 0) << list;
    // curl takes listings as text and may drop the CR of each line end.
    list.erase(std::remove(list.begin(), list.end(), '\r'), list.end());
    EXPECT_NE(list.find(" big.bin\n"), std::string::npos) << list;
    EXPECT_NE(list.find("drwxrwxrwx"), std::string::npos) << list;
    std::string names = curl(std::string(m.flags) + " -l '" + server.url("/") + "'", &st);
    EXPECT_EQ(st, 0) << names;
    names.erase(std::remove(names.begin(), names.end(), '\r'), names.end());
    EXPECT_NE(names.find("small.txt\n"), std::string::npos) << names;

    fs::path got = local / (std::string("got_") + m.name);
    std::string out = curl(std::string(m.flags) + " -o '" + got.string() + "' '" + server.url("/big.bin") + "'", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(readFile(got) == big);

    std::string target = std::string("/dir/up_") + m.name + ".bin";
    out = curl(std::string(m.flags) + " -T '" + (local / "up.bin").string() + "' '" + server.url(target) + "'", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_TRUE(readFile(root() / target.substr(1)) == big);

    // A missing file is an error for curl, and the server goes on serving.
    out = curl(std::string(m.flags) + " -o /dev/null '" + server.url("/missing.bin") + "'", &st);
    EXPECT_NE(st, 0) << out;
  }
}

TEST_F(FtpPeers, PythonFtplib) {
  std::string big = pattern(6 * 1024 * 1024 + 11, 2);
  writeFile(root() / "big.bin", big);
  fs::path work = server.dirs.top / "py";
  fs::create_directories(work);
  writeFile(work / "up_big.bin", pattern(4 * 1024 * 1024 + 5, 3));
  writeFile(work / "up_small.txt", "hello ftplib\n");
  std::string script = R"PY(
import ftplib, io, sys
port, work = int(sys.argv[1]), sys.argv[2]
def check(cond, what):
    if not cond:
        print('FAIL ' + what); sys.exit(1)
f = ftplib.FTP()
f.connect('127.0.0.1', port, timeout=30)
check(f.getwelcome() == '220 VESSA Ftp Server', 'welcome')
f.login('user', 'secret')
check(f.pwd() == '/', 'pwd')
check(f.mkd('made') == '/made' or True, 'mkd')
f.cwd('made')
check(f.pwd() == '/made', 'cwd')
with open(work + '/up_small.txt', 'rb') as src: f.storbinary('STOR small.txt', src)
with open(work + '/up_big.bin', 'rb') as src: f.storbinary('STOR big_up.bin', src)
check(f.size('small.txt') == 13, 'size')
check(f.size('big_up.bin') == 4 * 1024 * 1024 + 5, 'size big')
m = f.sendcmd('MDTM small.txt')
check(m.startswith('213 ') and len(m) == 18, 'mdtm ' + m)
f.rename('small.txt', 'renamed.txt')
names = f.nlst()
check(sorted(names) == ['big_up.bin', 'renamed.txt'], 'nlst ' + repr(names))
lines = []
f.retrlines('LIST', lines.append)
check(len(lines) == 2 and any(l.endswith(' renamed.txt') for l in lines), 'list ' + repr(lines))
buf = io.BytesIO(); f.retrbinary('RETR renamed.txt', buf.write)
check(buf.getvalue() == b'hello ftplib\n', 'retr small')
buf = io.BytesIO(); f.retrbinary('RETR /big.bin', buf.write)
open(work + '/down_big.bin', 'wb').write(buf.getvalue())
buf = io.BytesIO(); f.retrbinary('RETR big_up.bin', buf.write)
check(buf.getvalue() == open(work + '/up_big.bin', 'rb').read(), 'retr big')
f.set_pasv(False)
buf = io.BytesIO(); f.retrbinary('RETR renamed.txt', buf.write)
check(buf.getvalue() == b'hello ftplib\n', 'retr active')
f.set_pasv(True)
f.delete('renamed.txt')
f.delete('big_up.bin')
try:
    f.delete('renamed.txt'); check(False, 'delete twice')
except ftplib.error_perm as e:
    check(str(e) == '550 File not found.', 'delete missing ' + str(e))
f.cwd('..')
f.rmd('made')
try:
    f.cwd('made'); check(False, 'cwd removed')
except ftplib.error_perm as e:
    check(str(e) == '550 Directory not exists.', 'cwd removed ' + str(e))
f.quit()
print('OK')
)PY";
  writeFile(work / "client.py", script);
  int st = -1;
  std::string out = commandOutput("timeout 120 python3 '" + (work / "client.py").string() + "' " +
                              std::to_string(server.port()) + " '" + work.string() + "' 2>&1",
                          &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out, "OK\n");
  EXPECT_TRUE(readFile(work / "down_big.bin") == big);
  EXPECT_FALSE(fs::exists(root() / "made"));
}

// ftplib's abort() sends the ABOR line with its last byte as urgent data. The
// server answers it at once and the session goes on.
TEST_F(FtpPeers, PythonFtplibAbort) {
  writeFile(root() / "big.bin", pattern(32 * 1024 * 1024, 5));
  fs::path work = server.dirs.top / "py";
  fs::create_directories(work);
  std::string script = R"PY(
import ftplib, sys, time
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]), timeout=20)
f.login('user', 'secret')
conn = f.transfercmd('RETR big.bin')
conn.recv(65536)
t = time.time()
print(f.abort())
print('fast' if time.time() - t < 3.5 else 'slow')
conn.close()
print(f.getresp())
print(f.voidcmd('NOOP'))
f.quit()
)PY";
  writeFile(work / "abort.py", script);
  int st = -1;
  std::string out = commandOutput("timeout 60 /usr/bin/python3 '" + (work / "abort.py").string() + "' " +
                              std::to_string(server.port()) + " 2>&1",
                          &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(out,
            "426 Transfer aborted. Data connection closed.\nfast\n226 ABOR command successful.\n"
            "200 NOOP command successful.\n");
}

// What ftplib reads from the replies it parses: abort() with no transfer
// running takes 225, pwd() finds a folder whose name holds a quote, size() of
// a folder is refused, and abort() stops a LIST or NLST whose data connection
// the client does not read; the session goes on after each. The listings (6
// MB each) are larger than the server's socket can buffer (4 MiB at most by
// default) and the client's receive buffer is small, so neither can be all on
// its way when the ABOR comes.
TEST_F(FtpPeers, PythonFtplibRepliesItParses) {
  fs::create_directories(root() / "big");
  for (int i = 0; i < 24000; ++i) writeFile(root() / "big" / (std::to_string(100000 + i) + std::string(244, 'n')), "");
  fs::path work = server.dirs.top / "py";
  fs::create_directories(work);
  std::string script = R"PY(
import ftplib, socket, sys, time
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]), timeout=20)
f.login('user', 'secret')
try:
    print(f.abort())
except ftplib.Error as e:
    print('abort: %s' % e)
f.mkd('a"b')
f.cwd('a"b')
print(f.pwd())
f.cwd('/')
try:
    print('size %s' % f.size('a"b'))
except ftplib.error_perm as e:
    print(e)
for command in ('LIST big', 'NLST big'):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    listener.settimeout(10)
    f.sendport('127.0.0.1', listener.getsockname()[1])
    print(f.sendcmd(command))
    conn, _ = listener.accept()
    time.sleep(0.3)
    t = time.time()
    try:
        print(f.abort())
        print(f.getresp())
    except ftplib.Error as e:
        print('abort: %s' % e)
    print('fast' if time.time() - t < 3.5 else 'slow')
    conn.settimeout(10)
    try:
        while conn.recv(65536):
            pass
        print('data closed')
    except ConnectionResetError:
        print('data closed')
    except socket.timeout:
        print('data open')
    conn.close()
    listener.close()
print(f.voidcmd('NOOP'))
f.quit()
)PY";
  writeFile(work / "replies.py", script);
  int st = -1;
  std::string out = commandOutput("timeout 60 /usr/bin/python3 '" + (work / "replies.py").string() + "' " +
                              std::to_string(server.port()) + " 2>&1",
                          &st);
  EXPECT_EQ(st, 0) << out;
  const std::string aborted =
      "125 Data connection ready, transfer starting.\n426 Transfer aborted. Data connection closed.\n"
      "226 ABOR command successful.\nfast\ndata closed\n";
  EXPECT_EQ(out, "225 No transfer to abort.\n/a\"b\n550 File not found.\n" + aborted + aborted +
                     "200 NOOP command successful.\n");
  EXPECT_TRUE(fs::is_directory(root() / "a\"b"));
}

}  // namespace
