// Device papers: the label papers set up for one printer model, each with its
// size, placement and the printer's device mode captured for it. Kept in the
// model's folder under the device folder as "DevicePaper.ini" plus one
// "<name>.devmode" file per paper.
#pragma once
#include <QString>

#include "Report.h"
#include "vessa/ArrayT.h"
#include "vessa/MemBuf.h"
#include "vessa/UniStr.h"

namespace stikora {

struct DevicePaper {
  vessa::UniStr name;  // "%.1lf x %.1lf" of width and length; the ini section
  double width = 0;    // mm, width <= length
  double length = 0;
  double offset = 0;   // mm, horizontal shift (may be negative)
  double marginY = 0;  // mm, white bands at the top and bottom
  int32_t orientation = 1;  // 1 portrait, 2 landscape
  vessa::UniStr printSize;  // "%.1lf x %.1lf" of the device mode's paper in mm
  // The captured device mode as the driver gave it. Empty when its file is
  // missing or does not hold a whole device mode: such a paper cannot be
  // printed with or edited (DevModeUnusableMessage says why).
  vessa::MemBuf devmode;
};

class TDevicePaperList : public vessa::ArrayT<DevicePaper> {
 public:
  // Add(): the index of a new empty paper, for a caller that fills it itself.
  using vessa::ArrayT<DevicePaper>::Add;
  // Replaces the list with the papers of the current PrinterModel.
  void Load();
  // Writes DevicePaper.ini anew from the list (the model folder is created
  // when needed). The new file replaces the old one only once it is whole.
  bool Save() const;
  // Captures the output printer's current device mode as a new paper;
  // null after telling `errors` why (captioned "오류").
  DevicePaper* Add(ErrorReport& errors, const vessa::UniStr& name, double width, double length, double offset,
                   double marginY);
  // Deletes the paper's .devmode file and the paper; an index outside the list is ignored.
  void Delete(int32_t index);
};

extern TDevicePaperList DevicePaperList;

// DEVICE_PATH + the model name made safe as a folder name, no trailing backslash.
vessa::UniStr ModelFolder();
// Model folder + "\" + name + ".devmode"; empty when the name cannot be a file name.
vessa::UniStr DevModeFilePath(const vessa::UniStr& name);

// Writes the paper's device mode to its file, replacing it only once the new
// bytes are complete. False (nothing written) for an empty device mode.
bool SaveDevModeFile(const DevicePaper& paper);
// Gives the paper a new name: the device mode is written under the new name
// first, then the old file goes.
bool RenameDevModeFile(DevicePaper& paper, const vessa::UniStr& newName);

// The nearest paper to sides a and b (either order), or null.
const DevicePaper* FindNearestDevicePaper(const TDevicePaperList& list, double a, double b);
// The first paper named exactly `name` (case-sensitive), or null.
DevicePaper* FindDevicePaperByName(const TDevicePaperList& list, const vessa::UniStr& name);

// The message for a paper whose device mode cannot be used.
QString DevModeUnusableMessage(const DevicePaper& paper);
// The message for a model without an output printer (PrinterName empty).
QString DriverMissingMessage();

}  // namespace stikora
