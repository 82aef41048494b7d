#include "output.h"

#include <unistd.h>

#include "interrupt.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "text.h"

namespace vp {

namespace {

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The label queue claims "name.pdf" by renaming it "name.label", numbering the
// claimed name when that one is there already. A name whose claimed form is
// there counts as taken, so that the document keeps the name it is saved as
// and the name reported is the one its rows show.
bool Taken(const std::u16string& path) {
  if (Exists(path)) return true;
  size_t nameLength = path.size() - FolderOf(path).size();
  if (nameLength <= 4 || !EndsWithNoCase(path, u".pdf")) return false;
  return Exists(path.substr(0, path.size() - 4) + u".label");
}

// The numbered form of a name: "label.pdf" -> "label(2).pdf".
std::u16string Numbered(const std::u16string& target, int n) {
  size_t folderEnd = FolderOf(target).size();
  size_t dot = target.find_last_of(u'.');
  if (dot == std::u16string::npos || dot < folderEnd) dot = target.size();
  return target.substr(0, dot) + u"(" + Decimal(static_cast<uint64_t>(n)) + u")" + target.substr(dot);
}

uint32_t WriteAll(HANDLE file, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return FlushFileBuffers(file) ? 0 : GetLastError();
}

}  // namespace

bool MakeFolders(const std::u16string& folder) {
  std::u16string path = folder;
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  if (path.empty()) return false;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Every folder on the way, skipping the root ("C:" or "/").
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\' && path[i] != u'/') continue;
    std::u16string part = path.substr(0, i);
    if (part.size() == 2 && part[1] == u':') continue;
    if (GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(part.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Saved SaveDocument(const std::string& data, const std::u16string& target, uint32_t tag) {
  Saved saved;
  std::u16string folder = FolderOf(target);
  if (folder.empty() || folder.size() == target.size()) {
    saved.error = ERROR_INVALID_NAME;
    return saved;
  }
  if (!MakeFolders(folder)) {
    saved.error = GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
    return saved;
  }

  // The temporary file: created exclusively, so a leftover of an earlier run
  // with the same tag is never written over.
  std::u16string temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::u16string stem = folder + u"~vp-" + Hex8(tag) + u"-" + Decimal(static_cast<uint64_t>(getpid()));
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = stem + (attempt ? u"-" + Decimal(static_cast<uint64_t>(attempt)) : u"") + u".part";
    file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      saved.error = GetLastError();
      return saved;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    saved.error = ERROR_FILE_EXISTS;
    return saved;
  }
  WatchTemporaryFile(temp);
  uint32_t error = WriteAll(file, data);
  if (!CloseHandle(file) && !error) error = GetLastError();
  if (error) {
    DeleteFileW(temp.c_str());
    WatchTemporaryFile({});
    saved.error = error;
    return saved;
  }

  // Moves never replace: a name taken meanwhile by someone else makes the
  // move fail, and the next number is tried.
  for (int n = 1; n <= 9999; ++n) {
    std::u16string name = n == 1 ? target : Numbered(target, n);
    if (Taken(name)) continue;
    if (MoveFileExW(temp.c_str(), name.c_str(), 0)) {
      WatchTemporaryFile({});
      saved.ok = true;
      saved.path = name;
      return saved;
    }
    DWORD why = GetLastError();
    if (why != ERROR_ALREADY_EXISTS && why != ERROR_FILE_EXISTS) {
      saved.error = why;
      break;
    }
  }
  if (!saved.error) saved.error = ERROR_FILE_EXISTS;
  DeleteFileW(temp.c_str());
  WatchTemporaryFile({});
  return saved;
}

}  // namespace vp
