// Job lists: EnumJobsW over every printer kind, and the waiting jobs of store
// printers that the driver side of virtual printers adds and takes.
#include "print_internal.h"

#include <ctime>

namespace platform::print {

namespace {

SYSTEMTIME systemTime(int64_t ms) {
  SYSTEMTIME st{};
  time_t secs = time_t(ms / 1000);
  struct tm tm;
  if (ms <= 0 || !gmtime_r(&secs, &tm)) return st;
  st.wYear = WORD(tm.tm_year + 1900);
  st.wMonth = WORD(tm.tm_mon + 1);
  st.wDayOfWeek = WORD(tm.tm_wday);
  st.wDay = WORD(tm.tm_mday);
  st.wHour = WORD(tm.tm_hour);
  st.wMinute = WORD(tm.tm_min);
  st.wSecond = WORD(tm.tm_sec);
  st.wMilliseconds = WORD(ms % 1000);
  return st;
}

// Store printers only: CUPS queues keep their own jobs.
bool storePrinter(LPCWSTR name, Printer& p) {
  if (!name) return fail(ERROR_INVALID_PRINTER_NAME);
  DWORD err = storeFind(view(name), p);
  return err ? fail(err) : true;
}

}  // namespace

}  // namespace platform::print

using namespace platform::print;

extern "C" {

BOOL EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
               DWORD* returned) {
  if (!needed || !returned) return fail(ERROR_INVALID_PARAMETER);
  *needed = 0;
  *returned = 0;
  Printer p;
  if (!printerOf(printer, p, nullptr)) return FALSE;
  if (level != 1) return fail(ERROR_INVALID_PARAMETER);
  std::vector<Job> jobs;
  if (p.store()) {
    if (DWORD err = storeJobs(p, jobs)) return fail(err);
  } else if (!cupsJobs(p.key, jobs)) {
    return FALSE;
  }
  size_t from = std::min<size_t>(firstJob, jobs.size());
  size_t to = std::min<size_t>(jobs.size(), from + count);
  BOOL ok = twoPass(buffer, size, needed, (to - from) * sizeof(JOB_INFO_1W), [&](Packer& pk, BYTE* base) {
    for (size_t i = from; i < to; ++i) {
      const Job& j = jobs[i];
      JOB_INFO_1W r{};
      r.JobId = j.id;
      r.pPrinterName = pk.text(p.name);
      r.pUserName = pk.optText(j.user);
      r.pDocument = pk.text(j.document);
      r.pDatatype = pk.text(u"RAW");
      r.Status = j.status;
      r.Priority = j.priority;
      r.Position = DWORD(i + 1);
      r.TotalPages = j.pages;
      r.Submitted = systemTime(j.submittedMs);
      if (base && pk.fits()) std::memcpy(base + (i - from) * sizeof r, &r, sizeof r);
    }
  });
  if (ok) *returned = DWORD(to - from);
  return ok;
}

DWORD Platform_PrinterStoreAddJob(LPCWSTR printerName, LPCWSTR document, const char* pdfPath) {
  Printer p;
  if (!storePrinter(printerName, p)) return 0;
  DWORD id = 0;
  if (DWORD err = storeAddJob(p, view(document), pdfPath, id)) return fail(err), 0;
  SetLastError(ERROR_SUCCESS);
  return id;
}

BOOL Platform_PrinterStoreRemoveJob(LPCWSTR printerName, DWORD jobId) {
  Printer p;
  if (!storePrinter(printerName, p)) return FALSE;
  if (DWORD err = storeRemoveJob(p, jobId)) return fail(err);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

int Platform_PrinterStoreJobs(LPCWSTR printerName, PLATFORM_STORE_JOB* out, int capacity) {
  Printer p;
  if (!storePrinter(printerName, p)) return -1;
  std::vector<Job> jobs;
  if (DWORD err = storeJobs(p, jobs)) return fail(err), -1;
  for (int i = 0; out && i < capacity && size_t(i) < jobs.size(); ++i) {
    PLATFORM_STORE_JOB& o = out[i];
    o = PLATFORM_STORE_JOB{};
    o.jobId = jobs[size_t(i)].id;
    copyName(o.document, 256, jobs[size_t(i)].document);
    std::strncpy(o.spoolFile, jobs[size_t(i)].spoolFile.c_str(), sizeof o.spoolFile - 1);
  }
  SetLastError(ERROR_SUCCESS);
  return int(jobs.size());
}

}  // extern "C"
