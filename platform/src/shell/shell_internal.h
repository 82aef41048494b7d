// What the shell service's files share.
#pragma once
#include <string>

namespace platform::shell {

// The program's path in drive form (VESSA_EXE_PATH stands in when set);
// empty when it cannot be found.
std::u16string programPath();

}  // namespace platform::shell
