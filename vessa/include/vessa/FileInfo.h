// vessa::FileInfo: one library file entry record (name, attributes, local
// times, size), released when it goes out of scope.
#pragma once
#include "vessa/core/fileinfo.h"

namespace vessa {

class FileInfo {
 public:
  FileInfo() { FileInfo_Init(&info_); }
  FileInfo(const FileInfo&) = delete;
  FileInfo& operator=(const FileInfo&) = delete;
  ~FileInfo() { FileInfo_Release(&info_); }

  FILEINFO_& Record() { return info_; }
  const FILEINFO_& Record() const { return info_; }

 private:
  FILEINFO_ info_;
};

}  // namespace vessa
