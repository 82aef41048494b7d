// The background sync of an upload (see write_behind_internal.h).
#include "vessa/net/ftp/write_behind_internal.h"

#include "platform/errors.h"
#include "platform/thread.h"

FtpWriteBehind::~FtpWriteBehind() { stop(); }

void FtpWriteBehind::wrote(int64_t bytes) {
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    written_ += bytes;
    if (written_ - synced_ < kStep) return;
    start = !thread_ && !stopping_;
  }
  if (start) {
    thread_ = CreateThread(nullptr, 0, (LPTHREAD_START_ROUTINE)run, this, 0, nullptr);
    // Without the thread the final sync does all of the work, as it would
    // have anyway.
    if (!thread_) return;
  }
  wake_.notify_one();
}

uint32_t FtpWriteBehind::run(void* arg) {
  auto* self = (FtpWriteBehind*)arg;
  std::unique_lock<std::mutex> hold(self->lock_);
  for (;;) {
    self->wake_.wait(hold, [self] { return self->stopping_ || self->written_ - self->synced_ >= kStep; });
    if (self->stopping_) return 0;
    int64_t mark = self->written_;
    hold.unlock();
    bool ok = FlushFileBuffers(self->file_) != 0;
    DWORD error = ok ? 0 : GetLastError();
    hold.lock();
    self->synced_ = mark;
    if (!ok) {
      if (!self->failure_) self->failure_ = error ? error : ERROR_WRITE_FAULT;
      return 0;
    }
  }
}

void FtpWriteBehind::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

bool FtpWriteBehind::finish() {
  stop();
  if (failure_) {
    SetLastError(failure_);
    return false;
  }
  return FlushFileBuffers(file_) != 0;
}
