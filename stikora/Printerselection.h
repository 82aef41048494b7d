// The main window's printer and paper controls: cmbPrinter lists the output
// printers (those not on the virtual driver), cmbPaperSize the papers of the
// chosen printer's current device mode (CurrentDevMode), and the properties
// button opens the printer's own dialog on that device mode.
#pragma once
#include <cstdint>

#include "vessa/MemBuf.h"

class QObject;

namespace stikora {
class TStikoraMainForm;

struct PaperItem {
  int32_t id = 0;      // dmPaperSize
  int32_t width = 0;   // 0.1 mm
  int32_t length = 0;  // 0.1 mm
};

void FillPrinterCombo(TStikoraMainForm& form);
void cmbPrinterChange(TStikoraMainForm& form, QObject* sender);
void cmbPaperSizeChange(TStikoraMainForm& form, QObject* sender);
void btnPrinterPropertiesClick(TStikoraMainForm& form, QObject* sender);
void LoadPrinterInfo(TStikoraMainForm& form);
void FillPaperCombo(TStikoraMainForm& form, const char16_t* printer, const vessa::MemBuf& devMode);
void ApplyPaperSelection(TStikoraMainForm& form);
// The object of an entry of cmbPaperSize.
PaperItem PaperItemAt(const TStikoraMainForm& form, int index);

}  // namespace stikora
