// Weak defaults of the entry points declared in Pending.h: each does nothing
// until its unit defines it.
#include "Pending.h"

#define PENDING __attribute__((weak))

PENDING bool PrepareDriverPrinter() { return false; }
PENDING int SetDriverPrinterResolution() { return 0; }
PENDING void RefreshVirtualPrinterList() {}
PENDING bool CheckDriverInstalled() { return false; }
PENDING void FillPrinterCombo(TStikoraMainForm&) {}
PENDING void cmbPrinterChange(TStikoraMainForm&, QObject*) {}
PENDING void cmbPaperSizeChange(TStikoraMainForm&, QObject*) {}
PENDING void btnPrinterPropertiesClick(TStikoraMainForm&, QObject*) {}

PENDING void LoadSizeMappingList() {}

PENDING void SendPrecut(TStikoraMainForm&) {}
