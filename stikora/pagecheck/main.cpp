// stikora-pagecheck: measures every page of one PDF for the program, in a
// process of its own, so that a document whose drawing would take hours (the
// program kills this helper at its deadline) or that crashes the renderer
// costs the program nothing but an Error row.
//
// Standard input: the document (the program's open handle of the queue file;
// read from its start). The one argument: the edges to trim, four digits '0'
// or '1' (left, top, right, bottom). Standard output: the report of
// EncodeCheckReport. Exit code 0 with a report, kPageCheckUnreadable for a
// file that is no readable PDF, 64 for a wrong call.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Pagemeasure.h"

using namespace stikora;

namespace {

constexpr int kWrongCall = 64;
constexpr unsigned kLongestRunSeconds = 610;

// The whole of standard input, from offset 0 (the program's handle may have
// been read from); false when it is no regular file or too large.
bool ReadDocument(std::string& bytes) {
  struct stat st {};
  if (fstat(0, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxDocumentBytes) return false;
  bytes.resize((size_t)st.st_size);
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = pread(0, bytes.data() + have, bytes.size() - have, (off_t)have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += (size_t)n;
  }
  // A file that shrank while it was read is read as far as it goes.
  bytes.resize(have);
  return have > 0;
}

bool WriteAll(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = write(1, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper whose program has gone has no one to report to; and none runs
  // past the longest deadline the program can be given, whatever happens to
  // the program meanwhile.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  alarm(kLongestRunSeconds);
  bool edges[4] = {};
  if (argc != 2 || !ParsePageCheckWord(argv[1], edges)) return kWrongCall;

  std::string bytes;
  if (!ReadDocument(bytes)) return kPageCheckUnreadable;
  HPDFVIEW document = nullptr;
  std::vector<PageGeometry> pages;
  int32_t count = 0;
  if (PdfView_Create(&document) >= 0 && PdfView_OpenMemory(document, bytes.data(), (DWORD)bytes.size(), nullptr) >= 0)
    count = MeasurePages(document, edges, true, pages);
  PdfView_Delete(document);
  if (count <= 0) return kPageCheckUnreadable;
  return WriteAll(EncodeCheckReport(pages)) ? 0 : kWrongCall;
}
