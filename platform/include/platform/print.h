// The print spooler: printers, their device modes and paper lists, their job
// lists, adding, renaming and deleting printers, and printing a finished
// document. One interface over three kinds of printer:
//
// - CUPS printers: the queues of the CUPS server (CUPS_SERVER, else the
//   system's). Read and printed to; renames, adds and deletes never touch
//   them. Their device modes (global and per-user defaults) are kept in our
//   printer store. The driver name is the queue's make and model.
// - File printers: kept in the printer store ($VESSA_PRINTERS, else
//   $XDG_DATA_HOME/vessa/printers). Each document becomes a PDF in the
//   printer's output folder (its port), with its copies laid out in print
//   order and a sidecar "<file>.ini" recording what the job asked for.
//   Driver name PLATFORM_FILE_PRINTER_DRIVER.
// - Virtual printers: printers of the store whose driver is
//   PLATFORM_VIRTUAL_PRINTER_DRIVER. A document printed to one waits in the
//   printer's job list, with a spool copy of its PDF, until the driver side
//   takes it (Platform_PrinterStoreJobs / Platform_PrinterStoreRemoveJob).
//
// A store that does not exist yet is created on first use with the embedded
// default setup: the file printer PLATFORM_DEFAULT_FILE_PRINTER (the default
// printer when CUPS has none) and the virtual printer "PDF-XChange for
// Stikora", as the driver's installer would leave it. An existing empty store
// folder stays empty.
//
// Names are compared without regard to case. Paper sizes are in 0.1 mm.
// Every failure sets the thread's last error.
#pragma once
#include "platform/devmode.h"
#include "platform/types.h"

#ifndef PLATFORM_HWND_DEFINED
#define PLATFORM_HWND_DEFINED
typedef struct HWND__* HWND;
#endif

#define PLATFORM_FILE_PRINTER_DRIVER u"Vessa PDF File Printer"
#define PLATFORM_VIRTUAL_PRINTER_DRIVER u"PDF-XChange 3.0"
#define PLATFORM_DEFAULT_FILE_PRINTER u"PDF File Printer"
#define PLATFORM_DEFAULT_VIRTUAL_PRINTER u"PDF-XChange for Stikora"

// EnumPrintersW flags.
#define PRINTER_ENUM_DEFAULT 0x00000001u
#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_NAME 0x00000008u

// Access rights.
#define DELETE 0x00010000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_USE)

#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004u
#define PRINTER_ATTRIBUTE_SHARED 0x00000008u
#define PRINTER_ATTRIBUTE_NETWORK 0x00000010u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u

// DocumentPropertiesW modes and answers.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_OUT_BUFFER DM_COPY
#define DM_IN_PROMPT DM_PROMPT
#define DM_IN_BUFFER DM_MODIFY
#ifndef IDOK
#define IDOK 1
#endif
#ifndef IDCANCEL
#define IDCANCEL 2
#endif

// DeviceCapabilitiesW queries.
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_ENUMRESOLUTIONS 13
#define DC_PAPERNAMES 16
#define DC_COPIES 18
#define DC_COLLATE 22

typedef struct PRINTER_DEFAULTSW_ {
  LPWSTR pDatatype;
  DEVMODEW* pDevMode;
  DWORD DesiredAccess;
} PRINTER_DEFAULTSW;

typedef struct PRINTER_INFO_2W_ {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  DEVMODEW* pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W;

// Level 8: the printer's global default device mode; level 9: the user's own
// default, null when the user has none.
typedef struct PRINTER_INFO_8W_ {
  DEVMODEW* pDevMode;
} PRINTER_INFO_8W;
typedef struct PRINTER_INFO_9W_ {
  DEVMODEW* pDevMode;
} PRINTER_INFO_9W;

typedef struct JOB_INFO_1W_ {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
} JOB_INFO_1W;

#ifdef __cplusplus
static_assert(sizeof(void*) != 8 || sizeof(PRINTER_INFO_2W) == 136);
static_assert(sizeof(void*) != 8 || offsetof(PRINTER_INFO_2W, pDevMode) == 56);
static_assert(sizeof(void*) != 8 || offsetof(PRINTER_INFO_2W, Attributes) == 104);
static_assert(sizeof(void*) != 8 || offsetof(PRINTER_INFO_2W, cJobs) == 128);
static_assert(sizeof(void*) != 8 || sizeof(JOB_INFO_1W) == 96);
static_assert(sizeof(void*) != 8 || offsetof(JOB_INFO_1W, pDocument) == 32);
static_assert(sizeof(void*) != 8 || offsetof(JOB_INFO_1W, Submitted) == 76);
#endif

// What the printer-properties prompt of DocumentPropertiesW shows: the
// program installs a dialog that edits `devMode` (a complete device mode of
// `printerName`, public and private part) in place and answers IDOK or
// IDCANCEL. Its dmSize and dmDriverExtra must stay as they are. The spooler
// holds no lock while it runs, so the dialog may call DeviceCapabilitiesW.
typedef LONG (*PLATFORM_PRINTER_PROMPT)(HWND owner, LPCWSTR printerName, DEVMODEW* devMode, void* context);

// Where a device mode puts the page: the paper after orientation, the
// printable area's margins and the resolution. Lengths in 0.01 mm.
typedef struct PLATFORM_PAGE_SETUP_ {
  LONG width, height;                                // the page as it is drawn (orientation applied)
  LONG marginLeft, marginTop, marginRight, marginBottom;  // outside the printable area
  LONG dpiX, dpiY;
  SHORT orientation;  // DMORIENT_*
  SHORT paperId;      // dmPaperSize after the device mode was checked against the printer
  WCHAR paperName[64];
  char media[64];  // the paper as a PWG media name ("iso_a4_210x297mm", "custom_62x100mm")
} PLATFORM_PAGE_SETUP;

// A job waiting in a store printer's queue (the driver side of virtual printers).
typedef struct PLATFORM_STORE_JOB_ {
  DWORD jobId;
  WCHAR document[256];
  char spoolFile[1024];  // POSIX path of the job's PDF, empty when it has none
} PLATFORM_STORE_JOB;

#ifdef __cplusplus
extern "C" {
#endif

PLATFORM_API BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                                DWORD* returned);
PLATFORM_API BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD* size);
PLATFORM_API BOOL OpenPrinterW(LPWSTR name, HANDLE* printer, PRINTER_DEFAULTSW* defaults);
PLATFORM_API BOOL ClosePrinter(HANDLE printer);
PLATFORM_API BOOL GetPrinterW(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);
PLATFORM_API BOOL SetPrinterW(HANDLE printer, DWORD level, BYTE* info, DWORD command);
PLATFORM_API HANDLE AddPrinterW(LPWSTR server, DWORD level, BYTE* info);
PLATFORM_API BOOL DeletePrinter(HANDLE printer);
PLATFORM_API LONG DocumentPropertiesW(HWND owner, HANDLE printer, LPWSTR deviceName, DEVMODEW* output,
                                      DEVMODEW* input, DWORD mode);
PLATFORM_API int DeviceCapabilitiesW(LPCWSTR device, LPCWSTR port, WORD capability, LPWSTR output,
                                     const DEVMODEW* devMode);
PLATFORM_API BOOL EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, BYTE* buffer, DWORD size,
                            DWORD* needed, DWORD* returned);

// Installs (or, with null, removes) the printer-properties prompt. Without one
// a prompt answers IDCANCEL and leaves the device mode as it was.
PLATFORM_API void Platform_SetPrinterPropertiesPrompt(PLATFORM_PRINTER_PROMPT prompt, void* context);

// The page a device mode gives on a printer (the device mode is merged onto
// the printer's current one first, as DocumentPropertiesW would; null takes
// the current one as it is). For the printer device context.
PLATFORM_API BOOL Platform_GetPageSetup(LPCWSTR printerName, const DEVMODEW* devMode, PLATFORM_PAGE_SETUP* setup);

// Prints a finished PDF (POSIX path; the file is read, never moved or
// deleted) as one document of `printerName` with the copies, collation,
// paper and resolution of `devMode` (merged as above). File printers write
// it at once; CUPS printers submit it with print-scaling=none; virtual
// printers queue it. Returns the job id, 0 on failure.
PLATFORM_API DWORD Platform_PrintDocumentFile(LPCWSTR printerName, const char* pdfPath, const DEVMODEW* devMode,
                                              LPCWSTR docName);

// The job list of a store printer, for the driver side of virtual printers.
// AddJob records a waiting job named `document`, with a copy of `pdfPath`
// when given (POSIX path, may be null); returns the job id, 0 on failure.
PLATFORM_API DWORD Platform_PrinterStoreAddJob(LPCWSTR printerName, LPCWSTR document, const char* pdfPath);
PLATFORM_API BOOL Platform_PrinterStoreRemoveJob(LPCWSTR printerName, DWORD jobId);
// Fills up to `capacity` jobs in queue order; returns how many are waiting
// (which may exceed `capacity`), -1 on failure.
PLATFORM_API int Platform_PrinterStoreJobs(LPCWSTR printerName, PLATFORM_STORE_JOB* jobs, int capacity);

// The printer store's folder (POSIX, UTF-8), created and seeded when missing.
// Returns the length, 0 on failure; `size` counts bytes with the NUL.
PLATFORM_API DWORD Platform_PrinterStorePath(char* buffer, DWORD size);

#ifdef __cplusplus
}
#endif
