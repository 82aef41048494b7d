// Library-wide state of the load sequence, shared with the socket start-up
// and the error record.
#pragma once
#include <cstdint>

namespace vessa::startup {

// 1 once the socket layer has been started, by the load or by Socket_Startup.
extern uint8_t g_socketStarted;

// The per-thread error record's slot (error.cpp): taken at load, given back at
// unload; a thread's record is freed when the thread ends.
void openErrorRecords();
void freeThreadErrorRecord();
void closeErrorRecords();

}  // namespace vessa::startup
