// Entry points that the main window and the start-up sequence call in units
// that are written separately (printers, size mapping, driver events, queue
// scan, print commands, preview, dialogs). Pending.cpp gives each one a weak
// default that does nothing; a unit takes over an entry point by defining it
// with exactly this signature (its strong definition replaces the weak one at
// link time), and may then move the declaration into its own header.
#pragma once
#include "platform/window.h"
#include "Queue.h"
#include "Printcommands.h"

class QDialog;
class QObject;
class QWidget;
class TStikoraMainForm;

// ---- printers and printer selection ----------------------------------------
bool PrepareDriverPrinter();
int SetDriverPrinterResolution();  // 1 on success
void RefreshVirtualPrinterList();
bool CheckDriverInstalled();
void FillPrinterCombo(TStikoraMainForm& form);
void cmbPrinterChange(TStikoraMainForm& form, QObject* sender);
void cmbPaperSizeChange(TStikoraMainForm& form, QObject* sender);
void btnPrinterPropertiesClick(TStikoraMainForm& form, QObject* sender);

// ---- size mapping table ------------------------------------------------------
void LoadSizeMappingList();  // the table's Load from LibPath "SizeMapping.ini"

// ---- virtual printer driver events: Pdfxchange3.h ----------------------------

// ---- queue scan and label list ---------------------------------------------
// loadTimerTimer, UpdateByCopyButtons, mnuDeleteClick, mnuDeleteAllClick and
// the rows of the label list: Queue.h (included above).

// ---- print commands ----------------------------------------------------------
// btnPrintByLabelClick, btnPrintAllByLabelClick, btnPrintByCopyClick and
// btnPrintAllByCopyClick: Printcommands.h (included above).

// ---- precut cutter exchange ---------------------------------------------------
// After a print run with precut on: the cut count to the cutter, its progress
// lines until "Job Complete"; reports its own failures and sets CancelRequested.
void SendPrecut(TStikoraMainForm& form);

// ---- preview -----------------------------------------------------------------
// Made once, owned by the main window; null while there is none.
QWidget* CreatePreviewForm(TStikoraMainForm& form);
void ShowPreview(QWidget* preview, int index);

// ---- modal dialogs of the system menu ----------------------------------------
// Each returns a new dialog owned by the caller, or null while there is none.
QDialog* CreateAdvancedOptionsForm(TStikoraMainForm& owner);
QDialog* CreateDriverManagerForm(TStikoraMainForm& owner);
QDialog* CreateSizeMappingForm(TStikoraMainForm& owner);
QDialog* CreateDevicePaperForm(TStikoraMainForm& owner);
