// The per-user runtime folder of the window service and the window records in
// it: one small file per live window, named by its id, that any process of
// the user can read to find the window's owner and its message socket.
#pragma once
#include "platform/types.h"

#include <string>
#include <vector>

namespace platform::win {

struct Record {
  DWORD id = 0;
  DWORD pid = 0;
  DWORD tid = 0;
  uint64_t started = 0;  // the owner's start time, tells a reused pid apart
  uint64_t seq = 0;      // registration order, the newest window wins a find
  std::string socket;
  std::u16string className, title;
};

// $XDG_RUNTIME_DIR/vessa (else /tmp/vessa-<uid>), made private on first use;
// empty with the last error set when it cannot be made safe.
std::string runtimeFolder();

// The calling process's start time (or another's; 0 when it is gone).
uint64_t processStart(DWORD pid);

// Writes a new record under a fresh random id; false with the last error set.
bool addRecord(Record& r);
bool updateRecord(const Record& r);
void removeRecord(DWORD id);
// Reads one record; false when there is none or its owner is gone (a record
// left by a dead process is removed on the way).
bool readRecord(DWORD id, Record& r);
std::vector<Record> liveRecords();

}  // namespace platform::win
