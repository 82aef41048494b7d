// The driver's side of the conversation with the label queue program: one
// document printed to a printer on the virtual PDF driver becomes a job in
// that printer's queue, is announced to the registered receiver window,
// written whole as a PDF where the receiver's per-document options say (or
// into the program's queue folder when nobody listens), and announced again
// once it is in place.
#pragma once
#include <cstdint>
#include <string>

namespace vp {

struct Document {
  std::string pdf;        // the whole PDF
  std::u16string title;   // the job's document name (a trailing ".pdf" is dropped)
  std::u16string printer; // a printer on the driver; empty: the program's own
};

struct Outcome {
  bool ok = false;
  bool refused = false;  // the input itself is unusable (no point in trying again)
  std::string error;     // what went wrong, for a person
  std::u16string path;   // where the PDF was saved (drive-shaped)
  bool announced = false;  // a receiver took the saved-document message
};

Outcome PrintDocument(const Document& document);

// The printer a document goes to when none is named: "Stikora Driver", else
// the installer's "PDF-XChange for Stikora", else the first of the printer
// store's printers on the driver; empty when there is none.
std::u16string DefaultDriverPrinter();

}  // namespace vp
