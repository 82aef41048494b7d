// CUPS queues as printers: listed, read and printed to through the CUPS
// server's IPP operations. The server is CUPS_SERVER when set (read anew on
// every call, so a test can point at its own server), else the system's.
// A server that cannot be reached simply has no printers.
#include "print_internal.h"

#include <cups/cups.h>

#include <cstdlib>
#include <algorithm>
#include <set>

namespace platform::print {

namespace {

// libcups keeps its server and connection per thread; follow the environment.
void syncServer() {
  thread_local std::string current;
  thread_local bool initialised = false;
  const char* env = std::getenv("CUPS_SERVER");
  std::string want = env ? env : "";
  if (!initialised || want != current) {
    cupsSetServer(env && *env ? env : nullptr);
    // Never ask for a password on a terminal: a refusal is an error like any other.
    cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                       nullptr);
    current = want;
    initialised = true;
  }
}

DWORD errorFromCups() {
  switch (cupsLastError()) {
    case IPP_STATUS_ERROR_NOT_FOUND: return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED: return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS: return ERROR_NOT_READY;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES: return ERROR_INVALID_DATA;
    default: return ERROR_GEN_FAILURE;
  }
}

std::string text(ipp_attribute_t* a) {
  const char* s = a ? ippGetString(a, 0, nullptr) : nullptr;
  return s ? s : "";
}

void printerUri(const std::string& queue, bool isClass, char* uri, size_t size) {
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, int(size), "ipp", nullptr, "localhost", ippPort(),
                   isClass ? "/classes/%s" : "/printers/%s", queue.c_str());
}

ipp_t* printerAttributes(const std::string& queue, const char* const* names, int count) {
  for (bool isClass : {false, true}) {
    char uri[1024];
    printerUri(queue, isClass, uri, sizeof uri);
    ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr, names);
    ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    if (resp && ippGetStatusCode(resp) <= IPP_STATUS_OK_EVENTS_COMPLETE) return resp;
    ippDelete(resp);
    if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) return nullptr;
  }
  return nullptr;
}

// A readable name for a PWG media keyword: the PPD name when there is one,
// else the keyword's middle part ("om_label-62x100_62x100mm" -> "label-62x100").
std::u16string mediaName(const std::string& keyword, pwg_media_t* pwg) {
  if (pwg && pwg->ppd && *pwg->ppd) return u16(pwg->ppd);
  size_t a = keyword.find('_');
  size_t b = keyword.rfind('_');
  if (a != std::string::npos && b != std::string::npos && b > a + 1) return u16(keyword.substr(a + 1, b - a - 1));
  return u16(keyword);
}

}  // namespace

bool cupsList(std::vector<Printer>& out) {
  out.clear();
  syncServer();
  static const char* const names[] = {"printer-name",  "printer-make-and-model", "printer-info", "printer-location",
                                      "printer-type",  "queued-job-count",       "device-uri",   "printer-is-shared",
                                      "printer-state"};
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(names)), nullptr,
                names);
  ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  if (!resp) return false;
  Printer p;
  bool open = false;
  auto flush = [&] {
    if (open && !p.key.empty()) out.push_back(p);
    p = Printer();
    open = false;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !ippGetName(a)) {
      flush();
      continue;
    }
    if (!open) {
      p = Printer();
      p.kind = Kind::Cups;
      p.attributes = PRINTER_ATTRIBUTE_LOCAL;
      open = true;
    }
    std::string name = ippGetName(a);
    if (name == "printer-name") {
      p.key = text(a);
      p.name = u16(p.key);
    } else if (name == "printer-make-and-model") {
      p.driver = u16(text(a));
    } else if (name == "printer-info") {
      p.comment = u16(text(a));
    } else if (name == "printer-location") {
      p.location = u16(text(a));
    } else if (name == "device-uri") {
      p.port = u16(text(a));
    } else if (name == "queued-job-count") {
      p.jobs = DWORD(ippGetInteger(a, 0));
    } else if (name == "printer-is-shared") {
      if (ippGetBoolean(a, 0)) p.attributes |= PRINTER_ATTRIBUTE_SHARED;
    } else if (name == "printer-state") {
      p.status = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED ? 0x00000001u /* paused */ : 0;
    }
  }
  flush();
  ippDelete(resp);
  for (Printer& q : out)
    if (q.driver.empty()) q.driver = u"Local Raw Printer";
  return true;
}

bool cupsFind(std::u16string_view name, Printer& out) {
  std::vector<Printer> all;
  if (!cupsList(all)) return false;
  for (Printer& p : all)
    if (sameName(p.name, name)) {
      out = std::move(p);
      return true;
    }
  return false;
}

bool cupsCaps(const std::string& queue, Caps& out) {
  syncServer();
  static const char* const names[] = {"media-supported",    "media-default", "media-col-default",
                                      "printer-resolution-supported", "printer-resolution-default",
                                      "copies-supported"};
  ipp_t* resp = printerAttributes(queue, names, int(std::size(names)));
  if (!resp) return fail(errorFromCups());
  out = Caps();
  LONG margins[4] = {0, 0, 0, 0};
  if (ipp_attribute_t* col = ippFindAttribute(resp, "media-col-default", IPP_TAG_BEGIN_COLLECTION)) {
    ipp_t* c = ippGetCollection(col, 0);
    const char* keys[4] = {"media-left-margin", "media-top-margin", "media-right-margin", "media-bottom-margin"};
    for (int i = 0; i < 4; ++i)
      if (ipp_attribute_t* m = ippFindAttribute(c, keys[i], IPP_TAG_INTEGER)) margins[i] = ippGetInteger(m, 0);
  }
  std::set<WORD> used;
  if (ipp_attribute_t* media = ippFindAttribute(resp, "media-supported", IPP_TAG_ZERO)) {
    for (int i = 0; i < ippGetCount(media); ++i) {
      const char* kw = ippGetString(media, i, nullptr);
      if (!kw) continue;
      std::string keyword = kw;
      if (keyword.rfind("custom_min_", 0) == 0 || keyword.rfind("custom_max_", 0) == 0) {
        out.customSize = true;
        continue;
      }
      pwg_media_t* pwg = pwgMediaForPWG(kw);
      if (!pwg || pwg->width <= 0 || pwg->length <= 0) continue;
      Paper p;
      p.media = keyword;
      p.name = mediaName(keyword, pwg);
      if (p.name.size() > 63) p.name.resize(63);
      p.width = (pwg->width + 5) / 10;
      p.length = (pwg->length + 5) / 10;
      p.left = margins[0], p.top = margins[1], p.right = margins[2], p.bottom = margins[3];
      p.id = standardId(keyword, p.width, p.length);
      if (!p.id || used.count(p.id)) p.id = mediaId(keyword);
      if (!p.id || used.count(p.id)) continue;
      used.insert(p.id);
      out.papers.push_back(std::move(p));
    }
  }
  if (out.customSize) {
    Paper user;
    user.id = DMPAPER_USER;
    user.name = u"Custom";
    const Paper* a4 = out.find(DMPAPER_A4);
    user.width = a4 ? a4->width : 2100;
    user.length = a4 ? a4->length : 2970;
    user.left = margins[0], user.top = margins[1], user.right = margins[2], user.bottom = margins[3];
    out.papers.push_back(std::move(user));
  }
  if (ipp_attribute_t* def = ippFindAttribute(resp, "media-default", IPP_TAG_ZERO)) {
    std::string kw = text(def);
    for (const Paper& p : out.papers)
      if (p.media == kw) out.defaultPaper = p.id;
  }
  if (!out.find(out.defaultPaper) && !out.papers.empty()) out.defaultPaper = out.papers[0].id;
  auto dpiOf = [](ipp_attribute_t* a, int i) {
    int y = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int x = ippGetResolution(a, i, &y, &units);
    return LONG(units == IPP_RES_PER_CM ? (x * 254 + 50) / 100 : x);
  };
  if (ipp_attribute_t* r = ippFindAttribute(resp, "printer-resolution-supported", IPP_TAG_RESOLUTION))
    for (int i = 0; i < ippGetCount(r); ++i) out.resolutions.push_back(dpiOf(r, i));
  if (out.resolutions.empty()) out.resolutions.push_back(300);
  out.defaultDpi = out.resolutions[0];
  if (ipp_attribute_t* r = ippFindAttribute(resp, "printer-resolution-default", IPP_TAG_RESOLUTION))
    out.defaultDpi = dpiOf(r, 0);
  if (ipp_attribute_t* c = ippFindAttribute(resp, "copies-supported", IPP_TAG_RANGE)) {
    int upper = 1;
    ippGetRange(c, 0, &upper);
    out.maxCopies = SHORT(std::max(1, std::min(upper, 9999)));
  }
  ippDelete(resp);
  return true;
}

bool cupsDefault(std::u16string& name) {
  syncServer();
  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  if (!dest) return false;
  name = u16(dest->name ? dest->name : "");
  cupsFreeDests(1, dest);
  return !name.empty();
}

bool cupsJobs(const std::string& queue, std::vector<Job>& out) {
  out.clear();
  syncServer();
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  if (n < 0) return fail(errorFromCups());
  for (int i = 0; i < n; ++i) {
    Job j;
    j.id = DWORD(jobs[i].id);
    j.document = u16(jobs[i].title ? jobs[i].title : "");
    j.user = u16(jobs[i].user ? jobs[i].user : "");
    j.submittedMs = int64_t(jobs[i].creation_time) * 1000;
    j.priority = DWORD(jobs[i].priority);
    out.push_back(std::move(j));
  }
  cupsFreeJobs(n, jobs);
  std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
  return true;
}

DWORD cupsPrint(const std::string& queue, const char* pdfPath, const std::string& title, int copies, bool collate,
                const std::string& media, LONG dpi, DWORD& jobId) {
  syncServer();
  cups_option_t* opts = nullptr;
  int n = 0;
  // The document is drawn at the paper's size already: the printer must not fit it again.
  n = cupsAddOption("print-scaling", "none", n, &opts);
  if (!media.empty()) n = cupsAddOption("media", media.c_str(), n, &opts);
  n = cupsAddIntegerOption("copies", copies < 1 ? 1 : copies, n, &opts);
  n = cupsAddOption("multiple-document-handling",
                    collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies", n, &opts);
  n = cupsAddOption("collate", collate ? "true" : "false", n, &opts);
  if (dpi > 0) n = cupsAddOption("printer-resolution", (std::to_string(dpi) + "dpi").c_str(), n, &opts);
  int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), pdfPath, title.c_str(), n, opts);
  cupsFreeOptions(n, opts);
  if (id <= 0) return errorFromCups();
  jobId = DWORD(id);
  return 0;
}

}  // namespace platform::print
