// Where a document goes when the program does not say: the program's queue
// folder as its settings name it, under a name of the driver's own making.
#pragma once
#include <string>

namespace vp {

// The program's queue folder (drive-shaped, ending with '\'): QUE_PATH of
// section CONFIG in Stikora.ini of the program folder that the installer
// recorded as "Path" under HKLM "Software\Kevrant\Stikora"; the program's
// default "C:\Stikora\queue\" when any of that is missing or empty.
std::u16string QueueFolder();

// The file name for a document: its title with the characters a file name
// cannot hold turned into '_', cut to fit, and ".pdf" added; the local time
// "yyyymmdd_hhnnss_zzz.pdf" for an empty title.
std::u16string OwnFileName(const std::u16string& title);

}  // namespace vp
