// The CUPS road, against a private cupsd this suite starts itself: its own
// configuration and spool folders, a Unix socket as its only listener, and
// one queue "Label" whose device is a small backend that keeps every document
// it receives beside what the job asked for. Skipped, with the reason, when
// cupsd cannot be started here.
#include "platform/print.h"

#include "platform/errors.h"
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <poppler.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

std::u16string U(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

const char kPpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "LABEL.PPD"
*Manufacturer: "Test"
*Product: "(Label Keeper)"
*ModelName: "Test Label/Keeper 1"
*ShortNickName: "Test Label/Keeper 1"
*NickName: "Test Label/Keeper 1"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageSize w176h283/62 x 100 mm: "<</PageSize[176 283]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*PageRegion w176h283/62 x 100 mm: "<</PageSize[176 283]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 36 577 806"
*ImageableArea Letter/US Letter: "18 36 594 756"
*ImageableArea w176h283/62 x 100 mm: "0 0 176 283"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension w176h283/62 x 100 mm: "176 283"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 300dpi
*Resolution 300dpi/300 DPI: ""
*Resolution 600dpi/600 DPI: ""
*CloseUI: *Resolution
)PPD";

// The device: copies the document to the folder named by its URI and writes
// down the copies, options and title the job came with.
const char kBackend[] = R"SH(#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct keep "Unknown" "Keep documents"'; exit 0; fi
dir="${DEVICE_URI#keep:}"
if [ -n "$6" ]; then cat "$6" > "$dir/.job-$1.pdf"; else cat > "$dir/.job-$1.pdf"; fi
printf 'copies=%s\noptions=%s\ntitle=%s\n' "$4" "$5" "$3" > "$dir/.job-$1.txt"
mv "$dir/.job-$1.pdf" "$dir/job-$1.pdf"
mv "$dir/.job-$1.txt" "$dir/job-$1.txt"
)SH";

class CupsServer {
 public:
  bool start(std::string& why) {
    char tmpl[] = "/tmp/vessa-cups-XXXXXX";
    if (!mkdtemp(tmpl)) return why = "no temporary folder", false;
    dir = tmpl;
    chmod(dir.c_str(), 0755);  // the scheduler's helpers run as another user
    for (const char* sub : {"spool", "cache", "state", "tmp", "log", "bin", "bin/backend", "out", "home", "data"})
      fs::create_directories(dir + "/" + sub);
    chmod((dir + "/out").c_str(), 01777);
    for (const char* link : {"filter", "daemon", "notifier", "cgi-bin"})
      fs::create_symlink(std::string("/usr/lib/cups/") + link, dir + "/bin/" + link);
    writeFile(dir + "/bin/backend/keep", kBackend, 0700);
    writeFile(dir + "/label.ppd", kPpd);
    socketPath = dir + "/cups.sock";
    writeFile(dir + "/cupsd.conf", "Listen " + socketPath +
                                       "\nLogLevel warn\nBrowsing No\nDefaultAuthType None\nWebInterface No\n"
                                       "<Policy default>\n<Limit All>\nOrder deny,allow\nAllow all\n</Limit>\n"
                                       "</Policy>\n<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
    writeFile(dir + "/cups-files.conf", "ServerRoot " + dir + "\nRequestRoot " + dir + "/spool\nCacheDir " + dir +
                                            "/cache\nStateDir " + dir + "/state\nTempDir " + dir +
                                            "/tmp\nErrorLog " + dir + "/log/error_log\nAccessLog " + dir +
                                            "/log/access_log\nPageLog " + dir + "/log/page_log\nServerBin " +
                                            dir + "/bin\nPrintcap " + dir + "/printcap\n");
    if (access("/usr/sbin/cupsd", X_OK) != 0) return why = "cupsd is not installed", false;
    pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir + "/cupsd.conf").c_str(), "-s",
            (dir + "/cups-files.conf").c_str(), (char*)nullptr);
      _exit(127);
    }
    if (pid < 0) return why = "fork failed", false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listening()) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return why = "cupsd exited at start: " + readAll(dir + "/log/error_log"), false;
      }
      if (std::chrono::steady_clock::now() > deadline) return why = "cupsd did not listen within 10 s", false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setenv("CUPS_SERVER", socketPath.c_str(), 1);
    std::string add = "lpadmin -p Label -E -v keep:" + dir + "/out -P " + dir + "/label.ppd >" + dir +
                      "/log/lpadmin 2>&1";
    if (std::system(add.c_str()) != 0) return why = "lpadmin failed: " + readAll(dir + "/log/lpadmin"), false;
    return true;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (!dir.empty()) fs::remove_all(dir);
  }

  bool listening() const {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
  }

  int run(const std::string& cmd) const { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

  std::string dir, socketPath;
  pid_t pid = -1;
};

CupsServer* g_server = nullptr;
std::string g_skip;

class PrintCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_server = new CupsServer();
    if (!g_server->start(g_skip)) {
      g_server->stop();
      delete g_server;
      g_server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (g_server) g_server->stop();
    delete g_server;
    g_server = nullptr;
  }
  void SetUp() override {
    if (!g_server) GTEST_SKIP() << "no private cupsd: " << g_skip;
    setenv("CUPS_SERVER", g_server->socketPath.c_str(), 1);
    setenv("HOME", (g_server->dir + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_server->dir + "/data").c_str(), 1);
    unsetenv("VESSA_PRINTERS");
    unsetenv("LPDEST");
    unsetenv("PRINTER");
  }

  std::vector<BYTE> devModeOf(const char16_t* name) {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr));
    LONG size = DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), nullptr, nullptr, 0);
    std::vector<BYTE> dm(size_t(size > 0 ? size : 0));
    EXPECT_EQ(DocumentPropertiesW(nullptr, h, const_cast<LPWSTR>(name), reinterpret_cast<DEVMODEW*>(dm.data()),
                                  nullptr, DM_OUT_BUFFER),
              IDOK);
    ClosePrinter(h);
    return dm;
  }

  WORD paperId(const char16_t* name, const std::u16string& paper, POINT* size = nullptr) {
    int n = DeviceCapabilitiesW(name, nullptr, DC_PAPERS, nullptr, nullptr);
    EXPECT_GT(n, 0);
    if (n <= 0) return 0;
    std::vector<WORD> ids(static_cast<size_t>(n));
    std::vector<POINT> sizes(static_cast<size_t>(n));
    std::vector<WCHAR> names(static_cast<size_t>(n) * 64);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
    DeviceCapabilitiesW(name, nullptr, DC_PAPERNAMES, names.data(), nullptr);
    for (int i = 0; i < n; ++i)
      if (U(names.data() + i * 64) == paper) {
        if (size) *size = sizes[size_t(i)];
        return ids[size_t(i)];
      }
    return 0;
  }
};

DEVMODEW* DM(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }

TEST_F(PrintCups, QueueListsBesideStorePrintersWithItsPapers) {
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &count));
  std::vector<uint64_t> buf((needed + 7) / 8);
  ASSERT_TRUE(EnumPrintersW(6, nullptr, 2, reinterpret_cast<BYTE*>(buf.data()), needed, &needed, &count));
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
  bool found = false;
  for (DWORD i = 0; i < count; ++i)
    if (U(info[i].pPrinterName) == u"Label") {
      found = true;
      EXPECT_EQ(U(info[i].pDriverName), u"Test Label/Keeper 1");
      ASSERT_NE(info[i].pDevMode, nullptr);
      EXPECT_EQ(info[i].pDevMode->dmPaperSize, DMPAPER_A4);  // the queue's default media
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(count, 3u);  // with the store's file and virtual printers

  POINT a4{}, label{};
  EXPECT_EQ(paperId(u"Label", u"A4", &a4), DMPAPER_A4);
  EXPECT_EQ(a4.x, 2100);
  EXPECT_EQ(a4.y, 2970);
  EXPECT_EQ(paperId(u"Label", u"Letter"), DMPAPER_LETTER);
  // The queue's own size gets a stored id above the standard ones.
  WORD labelId = 0;
  int n = DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, nullptr, nullptr);
  std::vector<WORD> ids(static_cast<size_t>(n));
  std::vector<POINT> sizes(static_cast<size_t>(n));
  DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, reinterpret_cast<LPWSTR>(ids.data()), nullptr);
  DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERSIZE, reinterpret_cast<LPWSTR>(sizes.data()), nullptr);
  for (int i = 0; i < n; ++i)
    if (ids[size_t(i)] > DMPAPER_USER) labelId = ids[size_t(i)], label = sizes[size_t(i)];
  EXPECT_GT(labelId, DMPAPER_USER);
  EXPECT_NEAR(label.x, 621, 1);
  EXPECT_NEAR(label.y, 998, 1);
  EXPECT_EQ(DeviceCapabilitiesW(u"Label", nullptr, DC_PAPERS, nullptr, nullptr), n);  // the same list again

  PLATFORM_PAGE_SETUP setup;
  ASSERT_TRUE(Platform_GetPageSetup(u"Label", nullptr, &setup));
  EXPECT_EQ(setup.width, 21000);
  EXPECT_NEAR(setup.marginLeft, 635, 1);
  EXPECT_NEAR(setup.marginBottom, 1270, 1);
  EXPECT_STREQ(setup.media, "iso_a4_210x297mm");
}

TEST_F(PrintCups, DocumentGoesOutWithCopiesMediaAndNoScaling) {
  std::string pdf = g_server->dir + "/in.pdf";
  writeFile(pdf, "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>"
                 "endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmFields = DM_COPIES | DM_COLLATE | DM_PAPERSIZE | DM_PRINTQUALITY;
  DM(dm)->dmCopies = 2;
  DM(dm)->dmCollate = 1;
  DM(dm)->dmPaperSize = DMPAPER_LETTER;
  DM(dm)->dmPrintQuality = 600;
  DWORD id = Platform_PrintDocumentFile(u"Label", pdf.c_str(), DM(dm), u"Label Job");
  ASSERT_GT(id, 0u) << GetLastError();
  std::string txt = g_server->dir + "/out/job-" + std::to_string(id) + ".txt";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(txt) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(txt)) << readAll(g_server->dir + "/log/error_log");
  std::string asked = readAll(txt);
  EXPECT_NE(asked.find("copies=2\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("print-scaling=none"), std::string::npos) << asked;
  EXPECT_NE(asked.find("media=na_letter_8.5x11in"), std::string::npos) << asked;
  EXPECT_NE(asked.find("multiple-document-handling=separate-documents-collated-copies"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=Label Job"), std::string::npos) << asked;
  EXPECT_EQ(readAll(g_server->dir + "/out/job-" + std::to_string(id) + ".pdf"), readAll(pdf));
}

// The whole road of a printed page: a printer DC on the queue, its page the
// device mode's paper with the queue's margins as the printable area, the
// finished PDF submitted with the job's copies and media and no scaling.
TEST_F(PrintCups, PrinterDcPageGoesOutFromThePrintableCorner) {
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_COPIES;
  DM(dm)->dmPaperSize = DMPAPER_LETTER;
  DM(dm)->dmPrintQuality = 300;
  DM(dm)->dmYResolution = 300;
  DM(dm)->dmCopies = 3;
  HDC dc = CreateDCW(u"WINSPOOL", u"Label", nullptr, DM(dm));
  ASSERT_NE(dc, nullptr) << GetLastError();
  // US Letter at 300 dpi; the queue keeps 18 pt left and right, 36 pt top and bottom.
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2550);
  EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 3300);
  EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALOFFSETX), 75, 1);
  EXPECT_NEAR(GetDeviceCaps(dc, PHYSICALOFFSETY), 150, 1);
  EXPECT_NEAR(GetDeviceCaps(dc, HORZRES), 2550 - 2 * 75, 2);
  EXPECT_NEAR(GetDeviceCaps(dc, VERTRES), 3300 - 2 * 150, 2);

  DOCINFOW di = {};
  di.cbSize = sizeof di;
  di.lpszDocName = u"Label Page";
  ASSERT_GT(StartDocW(dc, &di), 0) << GetLastError();
  ASSERT_GT(StartPage(dc), 0);
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  RECT box = {0, 0, 300, 150};  // one inch by half an inch at the printable corner
  EXPECT_TRUE(FillRect(dc, &box, black));
  DeleteObject(black);
  ASSERT_GT(EndPage(dc), 0);
  int job = EndDoc(dc);
  DeleteDC(dc);
  ASSERT_GT(job, 0) << GetLastError();

  std::string kept = g_server->dir + "/out/job-" + std::to_string(job);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!fs::exists(kept + ".txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(kept + ".txt")) << readAll(g_server->dir + "/log/error_log");
  std::string asked = readAll(kept + ".txt");
  EXPECT_NE(asked.find("copies=3\n"), std::string::npos) << asked;
  EXPECT_NE(asked.find("print-scaling=none"), std::string::npos) << asked;
  EXPECT_NE(asked.find("media=na_letter_8.5x11in"), std::string::npos) << asked;
  EXPECT_NE(asked.find("title=Label Page"), std::string::npos) << asked;

  // One page of the paper's size (the queue makes the copies), the box where the DC drew it.
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri((kept + ".pdf").c_str(), nullptr, nullptr);
  PopplerDocument* doc = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (error) g_error_free(error);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(poppler_document_get_n_pages(doc), 1);
  PopplerPage* page = poppler_document_get_page(doc, 0);
  double w = 0, h = 0;
  poppler_page_get_size(page, &w, &h);
  EXPECT_NEAR(w, 612, 0.5);
  EXPECT_NEAR(h, 792, 0.5);
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 612, 792);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image);
  auto at = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFFu;
  };
  EXPECT_EQ(at(18 + 36, 36 + 18), 0u);               // inside the box, one inch by half from the corner
  EXPECT_EQ(at(18 + 70, 36 + 34), 0u);
  EXPECT_EQ(at(10, 10), 0xFFFFFFu);                  // the margin stays white
  EXPECT_EQ(at(18 + 36, 30), 0xFFFFFFu);
  EXPECT_EQ(at(18 + 76, 36 + 18), 0xFFFFFFu);        // right of the box
  cairo_surface_destroy(image);
  g_object_unref(page);
  g_object_unref(doc);
}

TEST_F(PrintCups, WaitingJobsListAndTheQueueIsNotOursToChange) {
  ASSERT_EQ(g_server->run("cupsdisable Label"), 0);
  std::string pdf = g_server->dir + "/wait.pdf";
  writeFile(pdf, "%PDF-1.4\n%%EOF\n");
  ASSERT_GT(Platform_PrintDocumentFile(u"Label", pdf.c_str(), nullptr, u"Waiting One"), 0u);
  HANDLE h = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Label"), &h, &all));
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumJobsW(h, 0, 1, 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<uint64_t> buf((needed + 7) / 8);
  ASSERT_TRUE(EnumJobsW(h, 0, 1, 1, reinterpret_cast<BYTE*>(buf.data()), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(U(reinterpret_cast<JOB_INFO_1W*>(buf.data())->pDocument), u"Waiting One");
  g_server->run("cancel -a Label");
  g_server->run("cupsenable Label");

  // Renames and deletes touch only our own printers; device modes are kept on our side.
  std::vector<BYTE> l2(4096);
  ASSERT_TRUE(GetPrinterW(h, 2, l2.data(), DWORD(l2.size()), &needed));
  reinterpret_cast<PRINTER_INFO_2W*>(l2.data())->pPrinterName = const_cast<LPWSTR>(u"Renamed");
  EXPECT_FALSE(SetPrinterW(h, 2, l2.data(), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinter(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  std::vector<BYTE> dm = devModeOf(u"Label");
  DM(dm)->dmOrientation = DMORIENT_LANDSCAPE;
  PRINTER_INFO_9W user{DM(dm)};
  ASSERT_TRUE(SetPrinterW(h, 9, reinterpret_cast<BYTE*>(&user), 0));
  EXPECT_EQ(DM(dm = devModeOf(u"Label"))->dmOrientation, DMORIENT_LANDSCAPE);
  ClosePrinter(h);
}

TEST_F(PrintCups, CupsDefaultIsTheSystemDefault) {
  ASSERT_EQ(g_server->run("lpadmin -d Label"), 0);
  WCHAR name[255];
  DWORD size = 255;
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(U(name), u"Label");
}

}  // namespace
