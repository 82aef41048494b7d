// Time as the suites measure and wait: a monotonic clock in milliseconds.
#pragma once

#include <chrono>
#include <thread>

namespace support {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `t`.
inline long msSince(Clock::time_point t) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace support
