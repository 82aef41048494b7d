// Kernel-object handles (threads, events, files, mappings, finds...) share one
// header so that CloseHandle and the waits can tell them apart and reject a
// handle that is not one of ours. Internal to the platform layer and its tests.
#pragma once
#include "platform/types.h"

#include <atomic>

namespace platform {

enum class KernelKind : uint32_t { None, Event, Thread, File, Mapping, Find, Change, Printer, Other };

struct KernelObject {
  static constexpr uint32_t kMagic = 0x4B4F626A;  // "KObj"
  uint32_t magic = kMagic;
  KernelKind kind = KernelKind::None;
  std::atomic<int> refs{1};
  // Kinds that need more than a release on CloseHandle set this.
  BOOL (*close)(KernelObject*) = nullptr;
  KernelObject();  // registers the object as a live handle
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();
};

PLATFORM_API KernelObject* asKernelObject(HANDLE h);
PLATFORM_API void releaseKernelObject(KernelObject* o);

}  // namespace platform
