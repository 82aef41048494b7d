// The guide's program, built the way an outside user builds it: the library
// installed into a private prefix, the program compiled as C with only what
// pkg-config gives, and run against a picture and an HTTP server that the test
// makes (on 127.0.0.1, ending by itself after one request or 20 seconds). The
// guide's Python example, taken from the guide's text, runs with the system's
// python3 against the same installed library.
#include "vessa/sdk_install.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/file_io.h"
#include "support/temp_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using support::readFile;
using support::writeFile;


const char* kServer = R"PY(
import http.server, socketserver, threading
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'hi from the test server' if self.path == '/hello' else b'no'
        self.send_response(200 if self.path == '/hello' else 404)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = socketserver.TCPServer(('127.0.0.1', 0), Answer)
server.timeout = 20
open('port.tmp', 'w').write(str(server.server_address[1]))
import os; os.rename('port.tmp', 'port')
server.handle_request()
server.server_close()
)PY";

TEST(GuideTest, ProgramBuildsAgainstTheInstalledLibraryAndRuns) {
  const fs::path source = fs::path(VESSA_TEST_DATA).parent_path().parent_path() / "docs" / "guide" / "hello_vessa.c";
  ASSERT_TRUE(fs::exists(source)) << source;
  ASSERT_TRUE(fs::exists(fs::path(VESSA_LIB_PATH))) << "build the library first";
  const vessa::test::SdkInstall sdk;
  std::string log;
  ASSERT_TRUE(sdk.install(&log)) << log;
  const fs::path& dir = sdk.dir();
  const fs::path prefix = sdk.prefix();
  auto run = vessa::test::runIn;
  EXPECT_TRUE(fs::exists(prefix / "lib" / "pkgconfig" / "vessa.pc"));
  EXPECT_TRUE(fs::exists(prefix / "include" / "vessa" / "core" / "vessa.h"));
  EXPECT_FALSE(fs::exists(prefix / "include" / "vessa" / "codecs" / "frame_internal.h"));  // not part of the interface

  std::string flags = "-std=c11 -Wall -Wextra -Werror";
#if defined(__SANITIZE_ADDRESS__)
  flags += " -fsanitize=address,undefined";  // the library was built with them
#endif
  const std::string pkg = sdk.pkgConfigPath();
  ASSERT_EQ(run(dir, "cc " + flags + " '" + source.string() + "' $(" + pkg + "pkg-config --cflags --libs vessa) -o hello > cc.log 2>&1"), 0)
      << readFile(dir / "cc.log");

  ASSERT_EQ(run(dir, "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (40, 30), (200, 100, 50)).save('in.png')\""), 0);
  writeFile(dir / "server.py", kServer);
  ASSERT_EQ(run(dir, "/usr/bin/python3 server.py > server.log 2>&1 &"), 0);
  for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(dir / "port")) << readFile(dir / "server.log");
  const std::string url = "http://127.0.0.1:" + readFile(dir / "port") + "/hello";

  const std::string supp = (fs::path(VESSA_TEST_DATA).parent_path() / "lsan.supp").string();
  int rc = run(dir, "LD_LIBRARY_PATH='" + (prefix / "lib").string() + "' LSAN_OPTIONS=suppressions='" + supp +
                         "' ./hello in.png out.gif " + url + " > out.txt 2> err.txt");
  std::string out = readFile(dir / "out.txt");
  EXPECT_EQ(rc, 0) << out << readFile(dir / "err.txt");
  EXPECT_NE(out.find("text: HELLO FROM VESSA (16 UTF-16 units)"), std::string::npos) << out;
  EXPECT_NE(out.find("picture: 40 x 30, 24 bits per pixel, saved grey at 8 bits per pixel"), std::string::npos) << out;
  EXPECT_NE(out.find("http: 200, 23 bytes: hi from the test server"), std::string::npos) << out;

  // The saved picture is a grey GIF of the same size to an independent reader.
  ASSERT_EQ(run(dir, "/usr/bin/python3 -c \"from PIL import Image; f = Image.open('out.gif'); im = f.convert('RGB'); "
                      "r, g, b = im.getpixel((3, 4)); open('seen.txt', 'w').write('%s %d %d' % (f.format, im.size[0], "
                      "r == g == b))\""),
            0);
  EXPECT_EQ(readFile(dir / "seen.txt"), "GIF 40 1");
}

const fs::path kGuide = fs::path(VESSA_TEST_DATA).parent_path().parent_path() / "docs" / "guide.md";

// The guide's only ```python block.
std::string pythonExample(const std::string& guide) {
  const std::string open = "\n```python\n", close = "\n```\n";
  const size_t at = guide.find(open);
  if (at == std::string::npos || guide.find(open, at + 1) != std::string::npos) return {};
  const size_t start = at + open.size(), end = guide.find(close, start);
  return end == std::string::npos ? std::string() : guide.substr(start, end - start + 1);
}

// The sanitizer runtime this process runs with, when it has one: an
// instrumented library loads into the interpreter only after it.
std::string sanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find('/');
    if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
  }
  return {};
}

TEST(GuideTest, PythonExampleRunsAgainstTheInstalledLibrary) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string example = pythonExample(readFile(kGuide));
  ASSERT_FALSE(example.empty()) << "the guide holds one python example";
  const vessa::test::SdkInstall sdk;
  std::string log;
  ASSERT_TRUE(sdk.install(&log)) << log;
  const fs::path& dir = sdk.dir();
  writeFile(dir / "vessa_example.py", example);
  std::string env;
  const std::string runtime = sanitizerRuntime();
  if (!runtime.empty()) env = "LD_PRELOAD='" + runtime + "' ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ";
  const int rc = vessa::test::runIn(dir, env + "/usr/bin/python3 vessa_example.py '" +
                                             (sdk.prefix() / "lib" / "libvessa.so").string() +
                                             "' > out.txt 2> err.txt");
  const std::string out = readFile(dir / "out.txt");
  ASSERT_EQ(rc, 0) << out << readFile(dir / "err.txt");

  // The CRC is zlib's of the whole sentence, the attribute the document's, and
  // the refusal the one the guide shows.
  const char sentence[] = "The quick brown fox jumps over the lazy dog";
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0, reinterpret_cast<const Bytef*>(sentence), sizeof sentence - 1));
  const std::string expected = std::string("crc32: ") + crc + "\n" +
                               "name: K\xC3\xBChlschrank (11 UTF-16 units)\n"
                               "refused: -1, error 1 The encoding klingon is not supported.\n";
  EXPECT_EQ(out, expected);
  // The guide shows the output the example gives.
  EXPECT_NE(readFile(kGuide).find("```\n" + expected + "```\n"), std::string::npos) << expected;
}

}  // namespace
