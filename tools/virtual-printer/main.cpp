// virtual-printer: the stand-in for the virtual PDF printer driver.
//
//   virtual-printer print FILE.pdf [--printer NAME] [--title TITLE]
//
// prints FILE.pdf to a printer on the driver (by default the program's own)
// as a document named TITLE (by default the file's name), without a trailing
// ".pdf", and writes the path of the file it was saved as. Installed as the CUPS backend "stikora" it
// serves the queues whose device URI starts with "stikora:" (see backend.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "backend.h"
#include "driver.h"
#include "interrupt.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "text.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Usage(FILE* out, int status) {
  std::fprintf(out,
               "Usage: virtual-printer print FILE.pdf [--printer NAME] [--title TITLE]\n"
               "  Prints a PDF to a printer on the virtual PDF driver, as a program's print\n"
               "  dialog would, and writes the path of the file it was saved as.\n"
               "  --printer NAME  a printer on the driver (default: the label queue's own)\n"
               "  --title TITLE   the document name (default: the file name without .pdf)\n");
  return status;
}

bool ReadFileWhole(const std::u16string& path, std::string& data, std::string& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = vp::ErrorText(GetLastError());
    return false;
  }
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && size.QuadPart <= 0xFFFFFFFFll;
  if (ok) {
    data.resize(static_cast<size_t>(size.QuadPart));
    DWORD done = 0;
    ok = data.empty() || (ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
                          done == data.size());
  }
  if (!ok) error = GetLastError() ? vp::ErrorText(GetLastError()) : "the file is too large";
  CloseHandle(file);
  return ok;
}

std::u16string TitleFromPath(const std::u16string& path) { return path.substr(vp::FolderOf(path).size()); }

int Print(int argc, char** argv) {
  const char* file = nullptr;
  const char* printer = nullptr;
  const char* title = nullptr;
  bool onlyFiles = false;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&](const char* option, const char*& into) {
      size_t n = std::strlen(option);
      if (std::strncmp(arg, option, n) != 0) return false;
      if (arg[n] == '=') {
        into = arg + n + 1;
        return true;
      }
      if (arg[n] != '\0') return false;
      if (i + 1 >= argc) {
        into = nullptr;
        return true;
      }
      into = argv[++i];
      return true;
    };
    if (!onlyFiles && std::strcmp(arg, "--") == 0) {
      onlyFiles = true;
    } else if (!onlyFiles && value("--printer", printer)) {
      if (!printer) return std::fprintf(stderr, "virtual-printer: --printer needs a name\n"), kExitUsage;
    } else if (!onlyFiles && value("--title", title)) {
      if (!title) return std::fprintf(stderr, "virtual-printer: --title needs a text\n"), kExitUsage;
    } else if (!onlyFiles && arg[0] == '-' && arg[1] != '\0') {
      std::fprintf(stderr, "virtual-printer: unknown option %s\n", arg);
      return Usage(stderr, kExitUsage);
    } else if (!file) {
      file = arg;
    } else {
      std::fprintf(stderr, "virtual-printer: one file at a time\n");
      return Usage(stderr, kExitUsage);
    }
  }
  if (!file) return Usage(stderr, kExitUsage);
  vp::StartInterruptWatch();

  vp::Document document;
  std::u16string path = vp::Utf16(file);
  std::string error;
  if (!ReadFileWhole(path, document.pdf, error)) {
    std::fprintf(stderr, "virtual-printer: cannot read %s: %s\n", file, error.c_str());
    return kExitFailed;
  }
  document.title = title ? vp::Utf16(title) : TitleFromPath(path);
  if (printer) document.printer = vp::Utf16(printer);

  vp::Outcome outcome = vp::PrintDocument(document);
  if (!outcome.ok) {
    std::fprintf(stderr, "virtual-printer: %s\n", outcome.error.c_str());
    return kExitFailed;
  }
  std::string saved;
  if (!platform::toPosixPath(outcome.path.c_str(), saved)) saved = vp::Utf8(outcome.path);
  std::printf("%s\n", saved.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0 && vp::IsBackendInvocation(argv[0])) return vp::RunBackend(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "print") == 0) return Print(argc, argv);
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return Usage(stdout, 0);
  return Usage(stderr, kExitUsage);
}
