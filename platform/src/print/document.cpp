// Printing a finished document: the printer device context hands over its
// PDF, and each kind of printer does its part. A file printer writes the
// pages into its output folder with the copies laid out as a printer would
// put them out (uncollated A A B B, collated A B A B) and records the job's
// settings beside it; a CUPS printer submits the file; a virtual printer
// queues it for its driver.
#include "platform/file.h"
#include "print_internal.h"
#include "../file_internal.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::print {

namespace {

DWORD fromErrno(int err) {
  DWORD code = Platform_ErrnoToWin32(err, PLATFORM_EEXIST_FILE);
  return code ? code : ERROR_GEN_FAILURE;
}

bool makeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/')
      if (::mkdir(dir.substr(0, i).c_str(), 0777) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file name from the document name: no folder separators or characters a
// Windows name cannot hold, not too long, ending in ".pdf".
std::string outputName(std::u16string_view doc) {
  std::u16string name;
  for (char16_t c : doc) {
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      c = u'_';
    name += c;
  }
  while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
  while (!name.empty() && name.front() == u' ') name.erase(0, 1);
  if (name.size() > 120) name.resize(120);
  if (name.size() && name.size() < 120 && (name.back() & 0xFC00) == 0xD800) name.pop_back();
  if (name.empty()) name = u"document";
  std::string out = u8(name);
  size_t n = out.size();
  if (n < 4 || strcasecmp(out.c_str() + n - 4, ".pdf") != 0) out += ".pdf";
  if (out[0] == '.') out = "_" + out;
  return out;
}

struct Document {
  PopplerDocument* doc = nullptr;
  ~Document() {
    if (doc) g_object_unref(doc);
  }
};

DWORD openPdf(const char* path, Document& d) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path, nullptr, &err);
  if (!uri) {
    if (err) g_error_free(err);
    return ERROR_INVALID_NAME;
  }
  d.doc = poppler_document_new_from_file(uri, nullptr, &err);
  g_free(uri);
  if (err) g_error_free(err);
  if (!d.doc || poppler_document_get_n_pages(d.doc) < 1) return ERROR_INVALID_DATA;
  return 0;
}

// The document's pages, `copies` times in print order, into `target`.
DWORD layOut(Document& d, int copies, bool collate, const std::string& target) {
  int pages = poppler_document_get_n_pages(d.doc);
  cairo_surface_t* surface = cairo_pdf_surface_create(target.c_str(), 612, 792);
  cairo_t* cr = cairo_create(surface);
  int outer = collate ? copies : pages, inner = collate ? pages : copies;
  for (int a = 0; a < outer; ++a)
    for (int b = 0; b < inner; ++b) {
      PopplerPage* page = poppler_document_get_page(d.doc, collate ? b : a);
      if (!page) continue;
      double w = 0, h = 0;
      poppler_page_get_size(page, &w, &h);
      cairo_pdf_surface_set_size(surface, w, h);
      cairo_save(cr);
      poppler_page_render_for_printing(page, cr);
      cairo_restore(cr);
      cairo_show_page(cr);
      g_object_unref(page);
    }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status == CAIRO_STATUS_NO_MEMORY) return ERROR_NOT_ENOUGH_MEMORY;
  return status == CAIRO_STATUS_SUCCESS ? 0 : ERROR_WRITE_FAULT;
}

DWORD copyFile(const char* from, const std::string& to) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return fromErrno(errno);
  int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fromErrno(e);
  }
  char buf[65536];
  DWORD err = 0;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) err = fromErrno(errno);
      break;
    }
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) err = fromErrno(w < 0 ? errno : ENOSPC);
      done += w > 0 ? w : 0;
    }
    if (err) break;
  }
  ::close(in);
  if (::close(out) != 0 && !err) err = fromErrno(errno);
  return err;
}

// Links the finished temporary file under the first free name, never
// replacing an earlier document: "name.pdf", "name (2).pdf", ...
// Flushes a file, or a folder's names, to the disk.
DWORD syncFile(const std::string& path) {
  DWORD error = 0;
  if (platform::file::faultHit(PLATFORM_FOP_FLUSH, path, error)) return error;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fromErrno(errno);
  DWORD err = ::fsync(fd) == 0 ? 0 : fromErrno(errno);
  ::close(fd);
  return err;
}

DWORD publish(const std::string& dir, const std::string& tmp, const std::string& name, std::string& finalName) {
  std::string stem = name.substr(0, name.size() - 4), ext = name.substr(name.size() - 4);
  for (int n = 1; n < 10000; ++n) {
    finalName = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
    if (::link(tmp.c_str(), (dir + "/" + finalName).c_str()) == 0) return 0;
    if (errno != EEXIST) return fromErrno(errno);
  }
  return ERROR_FILE_EXISTS;
}

// The job's settings beside its document, as other programs read them: the
// permissions a newly made file of the user gets.
DWORD writeText(const std::string& path, const std::string& text) {
  if (platform::writeWholeFile(path, text, {.newMode = 0666})) return 0;
  DWORD err = GetLastError();
  return err ? err : ERROR_WRITE_FAULT;
}

DWORD printToFile(const Printer& p, const Caps& caps, const char* pdfPath, const DEVMODEW& d,
                  const PLATFORM_PAGE_SETUP& setup,
                  std::u16string_view doc, DWORD& jobId) {
  std::string dir;
  if (p.port.empty() || !platform::toPosixPath(p.port.c_str(), dir)) return ERROR_PATH_NOT_FOUND;
  if (!makeFolders(dir)) return fromErrno(errno);
  Document pdf;
  if (DWORD err = openPdf(pdfPath, pdf)) return err;
  int pages = poppler_document_get_n_pages(pdf.doc);
  int copies = d.dmCopies < 1 ? 1 : d.dmCopies;
  bool collate = d.dmCollate == DMCOLLATE_TRUE;

  std::string tmp;
  int fd = platform::createTemporaryAt(AT_FDCWD, dir + "/.print-", "", O_WRONLY, 0644, tmp);
  if (fd < 0) return fromErrno(errno);
  ::fchmod(fd, 0644);
  ::close(fd);
  // One copy is the document itself, byte for byte; more are laid out anew.
  DWORD err = copies == 1 ? copyFile(pdfPath, tmp) : layOut(pdf, copies, collate, tmp);
  // The document reaches the disk before it gets its name, and the name with
  // its folder: after a crash the output folder holds the whole document or
  // none, never part of one under the name a reader picks up.
  if (!err) err = syncFile(tmp);
  std::string finalName;
  if (!err) err = publish(dir, tmp, outputName(doc), finalName);
  ::unlink(tmp.c_str());
  if (err) return err;
  syncFile(dir);
  if ((err = storeNextJobId(jobId))) jobId = 1;

  time_t now = std::time(nullptr);
  struct tm tm;
  char stamp[32] = "";
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  LONG w = 0, l = 0;
  paperSize(d, caps, w, l, nullptr);
  auto line = [](const char* key, const std::string& value) { return std::string(key) + "=" + value + "\r\n"; };
  std::string oneLineDoc = u8(doc);
  for (char& c : oneLineDoc)
    if (c == '\r' || c == '\n') c = ' ';
  std::string text = "[Job]\r\n";
  text += line("JobId", std::to_string(jobId));
  text += line("Printer", u8(p.name));
  text += line("Document", oneLineDoc);
  text += line("File", finalName);
  text += line("Copies", std::to_string(copies));
  text += line("Collate", collate ? "1" : "0");
  text += line("Pages", std::to_string(pages));
  text += line("Sheets", std::to_string(pages * copies));
  text += line("PaperSize", std::to_string(d.dmPaperSize));
  text += line("PaperName", u8(std::u16string_view(setup.paperName)));
  text += line("PaperWidth", std::to_string(w));
  text += line("PaperLength", std::to_string(l));
  text += line("Media", setup.media);
  text += line("Orientation", std::to_string(d.dmOrientation));
  text += line("Resolution", std::to_string(d.dmPrintQuality) + "x" + std::to_string(d.dmYResolution));
  text += line("Submitted", stamp);
  // The sidecar comes last: once it is there, the job is complete.
  return writeText(dir + "/" + finalName + ".ini", text);
}

}  // namespace

}  // namespace platform::print

using namespace platform::print;

extern "C" {

DWORD Platform_PrintDocumentFile(LPCWSTR printerName, const char* pdfPath, const DEVMODEW* devMode,
                                 LPCWSTR docName) {
  if (!printerName || !pdfPath || !*pdfPath) return fail(ERROR_INVALID_PARAMETER), 0;
  Printer p;
  Caps caps;
  std::vector<BYTE> dm;
  if (!jobDevMode(view(printerName), devMode, p, caps, dm)) return 0;
  if (::access(pdfPath, R_OK) != 0) return fail(fromErrno(errno)), 0;
  const DEVMODEW& d = *dmOf(dm);
  PLATFORM_PAGE_SETUP setup;
  pageSetup(dm, caps, setup);
  std::u16string doc(docName ? view(docName) : std::u16string_view());
  DWORD jobId = 0, err = 0;
  switch (p.kind) {
    case Kind::File: err = printToFile(p, caps, pdfPath, d, setup, doc, jobId); break;
    case Kind::Virtual: err = storeAddJob(p, doc, pdfPath, jobId); break;
    case Kind::Cups:
      err = cupsPrint(p.key, pdfPath, u8(doc), d.dmCopies, d.dmCollate == DMCOLLATE_TRUE, setup.media,
                      d.dmPrintQuality, jobId);
      break;
  }
  if (err) return fail(err), 0;
  SetLastError(ERROR_SUCCESS);
  return jobId;
}

}  // extern "C"
