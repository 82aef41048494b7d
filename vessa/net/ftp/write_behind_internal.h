// The sync of an upload, spread over its transfer: a thread of its own syncs
// the file again each time a few more megabytes have been written, while the
// transfer goes on receiving. The sync that must come before the upload's
// "226" then waits only for the last of the data instead of the whole file,
// and the disk works while the network does. Used by the default STOR.
#pragma once

#include "platform/file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class FtpWriteBehind {
 public:
  // Bytes written between two background syncs.
  static constexpr int64_t kStep = 4 * 1024 * 1024;

  explicit FtpWriteBehind(HANDLE file) : file_(file) {}
  ~FtpWriteBehind();
  FtpWriteBehind(const FtpWriteBehind&) = delete;
  FtpWriteBehind& operator=(const FtpWriteBehind&) = delete;

  // The writer took `bytes` more. The thread starts at the first step, so a
  // small upload never has one.
  void wrote(int64_t bytes);
  // Ends the thread, then syncs what is left: false with the last error set
  // when that sync or any sync before it failed (a failure the kernel reports
  // to one sync only must not be lost to the background).
  bool finish();
  // Ends the thread without a last sync: the upload is dropped. Must come
  // before the file's handle is closed.
  void stop();

 private:
  static uint32_t run(void* self);

  HANDLE file_;
  void* thread_ = nullptr;
  std::mutex lock_;
  std::condition_variable wake_;
  int64_t written_ = 0;  // under lock_
  int64_t synced_ = 0;   // what the last background sync covered, under lock_
  bool stopping_ = false;
  uint32_t failure_ = 0;  // the first background sync's error, 0 for none
};
