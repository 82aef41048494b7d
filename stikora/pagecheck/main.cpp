// stikora-pagecheck: measures every page of a new PDF for the program, in a
// process of its own, so that a document whose drawing would take hours (the
// program kills this helper at its deadline) or that crashes the renderer
// costs the program nothing but an Error row.
//
// Its standard input and output are a Unix socket to the program. For each
// document the program sends one message: the edges to trim (four digits '0'
// or '1': left, top, right, bottom) with the descriptor of its open handle of
// the queue file, read from its start. The helper replies with the report of
// EncodeCheckReport, framed as the platform's checks expect (its length in 4
// bytes, then the report), and waits for the next document. It ends when the
// program closes the socket (the program retires a helper now and then, so
// that what the renderer keeps does not pile up), or with 64 for a message
// that is none of the program's.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Pagemeasure.h"

using namespace stikora;

namespace {

constexpr int kWrongCall = 64;
constexpr unsigned kLongestRunSeconds = kMaxPageCheckDeadlineMs / 1000 + 10;

// The program's message: the edges to trim and the document's descriptor.
// -1 when the program has closed the socket, 0 for a message that is none of
// its own, 1 for a document.
int ReceiveDocument(bool edges[4], int& fd) {
  fd = -1;
  char word[8] = {};
  char control[CMSG_SPACE(sizeof(int))] = {};
  iovec data{word, sizeof word - 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(0, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd >= 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && ParsePageCheckWord(word, edges) ? 1 : 0;
}

// The whole document, from offset 0 (the program's handle may have been read
// from); false when it is no regular file or too large.
bool ReadDocument(int fd, std::string& bytes) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxDocumentBytes) return false;
  bytes.resize((size_t)st.st_size);
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = pread(fd, bytes.data() + have, bytes.size() - have, (off_t)have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += (size_t)n;
  }
  // A file that shrank while it was read is read as far as it goes.
  bytes.resize(have);
  return have > 0;
}

// A one-page document of the size of a large label (100 x 150 mm) with a rule
// and a line of text in a standard font. The renderer, its font lookup and
// the drawing surface all set themselves up on first use, and a new process
// pays for every page of memory it touches first: together many times the
// cost of a label's page, paid here once by each helper.
std::string WarmUpDocument() {
  const char* objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 283.46 425.2] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length 57 >>\nstream\n0 g 2 2 68 1 re f BT /F1 10 Tf 4 12 Td (Label 0123) Tj ET\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::string xref = "xref\n0 6\n0000000000 65535 f \n";
  for (int i = 0; i < 5; ++i) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.size());
    xref += line;
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t start = pdf.size();
  return pdf + xref + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
}

void WarmUp() {
  const std::string bytes = WarmUpDocument();
  const bool edges[4] = {true, true, true, true};
  HPDFVIEW document = nullptr;
  std::vector<PageGeometry> pages;
  if (PdfView_Create(&document) >= 0 && PdfView_OpenMemory(document, bytes.data(), (DWORD)bytes.size(), nullptr) >= 0)
    MeasurePages(document, edges, true, pages);
  PdfView_Delete(document);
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

// The report on the document at `fd`: its pages, or none for a file that is
// no readable PDF.
std::string Measure(int fd, const bool edges[4]) {
  std::string bytes;
  std::vector<PageGeometry> pages;
  if (ReadDocument(fd, bytes)) {
    HPDFVIEW document = nullptr;
    if (PdfView_Create(&document) < 0 ||
        PdfView_OpenMemory(document, bytes.data(), (DWORD)bytes.size(), nullptr) < 0 ||
        MeasurePages(document, edges, true, pages) <= 0)
      pages.clear();
    PdfView_Delete(document);
  }
  return EncodeCheckReport(pages);
}

}  // namespace

int main() {
  // A helper whose program has gone has no one to report to.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  WarmUp();
  for (;;) {
    bool edges[4] = {};
    int fd = -1;
    const int received = ReceiveDocument(edges, fd);
    if (received < 0) return 0;
    if (received == 0) return kWrongCall;
    // None runs past the longest deadline the program can be given, whatever
    // happens to the program meanwhile.
    alarm(kLongestRunSeconds);
    const std::string report = Measure(fd, edges);
    close(fd);
    const uint32_t length = (uint32_t)report.size();
    if (!WriteAll(std::string(reinterpret_cast<const char*>(&length), sizeof length) + report)) return kWrongCall;
    alarm(0);
  }
}
