// The state of the program's run, apart from its saved settings: what the
// print commands, the copies prompt and the cancel button tell each other
// while the program runs. Nothing of it is read from or written to
// Stikora.ini.
#pragma once
#include <cstdint>

namespace stikora {

struct TRunState {
  // The cancel button was pressed (or the cutter exchange failed): the
  // running print command stops at its next check and keeps its rows.
  bool CancelRequested = false;
  // A copies prompt is open: the main window keeps behind it.
  bool CopiesDialogOpen = false;
  // The copies entered in the last copies prompt, for the rows that follow.
  int32_t LastCopies = 0;
  // The number of label rows when the last document started.
  int32_t StartDocRowCount = 0;
  // The running print command collates its copies (the by-copy commands).
  bool CollateCopies = false;
};

}  // namespace stikora
