// The virtual printer as a CUPS backend: the scheduler runs it for each job of
// a queue whose device URI starts with "stikora:", and it hands the job's PDF
// to the driver side as the user who printed it, into that user's registry,
// queue folder and message socket.
#pragma once

namespace vp {

// True when the program was started as the backend (under the name
// "stikora", or with a "stikora:" device URI as its program name).
bool IsBackendInvocation(const char* argv0);

// The backend's whole run; the result is the scheduler's exit status.
int RunBackend(int argc, char** argv);

}  // namespace vp
