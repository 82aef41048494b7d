// Library-wide state of the load sequence, shared with the socket start-up.
#pragma once
#include <cstdint>

namespace vessa::startup {

// 1 once the socket layer has been started, by the load or by Socket_Startup.
extern uint8_t g_socketStarted;

}  // namespace vessa::startup
