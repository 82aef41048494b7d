// An interrupted run (the scheduler cancelling its job sends SIGTERM; a
// terminal sends SIGINT or SIGHUP) must not leave its traces behind: a job
// still listed in the printer's queue would give the next document its name,
// and a half-written file would never be claimed. The signals are taken by a
// thread of their own, which undoes what is registered here and ends the
// process.
#pragma once
#include <cstdint>
#include <string>

namespace vp {

// Call first, before any other thread exists, so that every thread inherits
// the blocked signals.
void StartInterruptWatch();

// What to undo: the queued job and the per-document key (id 0: nothing), the
// temporary file (empty: nothing).
void WatchJob(const std::u16string& printer, uint32_t jobId, const std::u16string& keyName);
void WatchTemporaryFile(const std::u16string& path);

}  // namespace vp
