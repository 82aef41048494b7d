// The guide's program, built the way an outside user builds it: the library
// installed into a private prefix, the program compiled as C with only what
// pkg-config gives, and run against a picture and an HTTP server that the test
// makes (on 127.0.0.1, ending by itself after one request or 20 seconds).
#include "vessa/sdk_install.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

using vessa::test::slurp;

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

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
      << slurp(dir / "cc.log");

  ASSERT_EQ(run(dir, "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (40, 30), (200, 100, 50)).save('in.png')\""), 0);
  spit(dir / "server.py", kServer);
  ASSERT_EQ(run(dir, "/usr/bin/python3 server.py > server.log 2>&1 &"), 0);
  for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(dir / "port")) << slurp(dir / "server.log");
  const std::string url = "http://127.0.0.1:" + slurp(dir / "port") + "/hello";

  const std::string supp = (fs::path(VESSA_TEST_DATA).parent_path() / "lsan.supp").string();
  int rc = run(dir, "LD_LIBRARY_PATH='" + (prefix / "lib").string() + "' LSAN_OPTIONS=suppressions='" + supp +
                         "' ./hello in.png out.gif " + url + " > out.txt 2> err.txt");
  std::string out = slurp(dir / "out.txt");
  EXPECT_EQ(rc, 0) << out << slurp(dir / "err.txt");
  EXPECT_NE(out.find("text: HELLO FROM VESSA (16 UTF-16 units)"), std::string::npos) << out;
  EXPECT_NE(out.find("picture: 40 x 30, 24 bits per pixel, saved grey at 8 bits per pixel"), std::string::npos) << out;
  EXPECT_NE(out.find("http: 200, 23 bytes: hi from the test server"), std::string::npos) << out;

  // The saved picture is a grey GIF of the same size to an independent reader.
  ASSERT_EQ(run(dir, "/usr/bin/python3 -c \"from PIL import Image; f = Image.open('out.gif'); im = f.convert('RGB'); "
                      "r, g, b = im.getpixel((3, 4)); open('seen.txt', 'w').write('%s %d %d' % (f.format, im.size[0], "
                      "r == g == b))\""),
            0);
  EXPECT_EQ(slurp(dir / "seen.txt"), "GIF 40 1");
}

}  // namespace
