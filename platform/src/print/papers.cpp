// Paper tables: the standard sizes with their fixed ids, and the paper list of
// the store's printers (file and virtual): common office sizes and the sizes
// label printers feed, ending with the user-sized "Super Long Paper" whose
// size the device mode carries.
#include "print_internal.h"

#include <cstdio>
#include <cstdlib>

namespace platform::print {

namespace {

struct Standard {
  WORD id;
  const char16_t* name;
  LONG width, length;  // 0.1 mm
  const char* media;
};

const Standard kStandard[] = {
    {DMPAPER_LETTER, u"Letter", 2159, 2794, "na_letter_8.5x11in"},
    {DMPAPER_LEGAL, u"Legal", 2159, 3556, "na_legal_8.5x14in"},
    {DMPAPER_TABLOID, u"Tabloid", 2794, 4318, "na_ledger_11x17in"},
    {DMPAPER_EXECUTIVE, u"Executive", 1841, 2667, "na_executive_7.25x10.5in"},
    {DMPAPER_A2, u"A2", 4200, 5940, "iso_a2_420x594mm"},
    {DMPAPER_A3, u"A3", 2970, 4200, "iso_a3_297x420mm"},
    {DMPAPER_A4, u"A4", 2100, 2970, "iso_a4_210x297mm"},
    {DMPAPER_A5, u"A5", 1480, 2100, "iso_a5_148x210mm"},
    {DMPAPER_A6, u"A6", 1050, 1480, "iso_a6_105x148mm"},
    {DMPAPER_B4, u"B4 (JIS)", 2570, 3640, "jis_b4_257x364mm"},
    {DMPAPER_B5, u"B5 (JIS)", 1820, 2570, "jis_b5_182x257mm"},
    {DMPAPER_ENV_10, u"Envelope #10", 1048, 2413, "na_number-10_4.125x9.5in"},
    {DMPAPER_ENV_DL, u"Envelope DL", 1100, 2200, "iso_dl_110x220mm"},
    {DMPAPER_ENV_C5, u"Envelope C5", 1620, 2290, "iso_c5_162x229mm"},
    {DMPAPER_JAPANESE_POSTCARD, u"Japanese Postcard", 1000, 1480, "jpn_hagaki_100x148mm"},
};

// The store printers' list, in the order the driver shows it. Label sizes
// have no standard id; they get stable ids from the store's media table,
// which a new store seeds in list order: a label size added later goes after
// the others, so that it has the same id in a store made before it (which
// appends it to its table) and in one made after.
struct StorePaper {
  const char16_t* name;
  LONG width, length;
  const char* media;
  WORD standard;  // 0: from the media table
};

const StorePaper kStorePapers[] = {
    {u"Letter", 2159, 2794, "na_letter_8.5x11in", DMPAPER_LETTER},
    {u"Legal", 2159, 3556, "na_legal_8.5x14in", DMPAPER_LEGAL},
    {u"A3", 2970, 4200, "iso_a3_297x420mm", DMPAPER_A3},
    {u"A4", 2100, 2970, "iso_a4_210x297mm", DMPAPER_A4},
    {u"A5", 1480, 2100, "iso_a5_148x210mm", DMPAPER_A5},
    {u"A6", 1050, 1480, "iso_a6_105x148mm", DMPAPER_A6},
    {u"B5 (JIS)", 1820, 2570, "jis_b5_182x257mm", DMPAPER_B5},
    {u"Envelope #10", 1048, 2413, "na_number-10_4.125x9.5in", DMPAPER_ENV_10},
    {u"Envelope DL", 1100, 2200, "iso_dl_110x220mm", DMPAPER_ENV_DL},
    {u"4 x 6 in", 1016, 1524, "na_index-4x6_4x6in", 0},
    {u"100 x 150 mm", 1000, 1500, "om_label-100x150_100x150mm", 0},
    {u"100 x 100 mm", 1000, 1000, "om_label-100x100_100x100mm", 0},
    {u"62 x 100 mm", 620, 1000, "om_label-62x100_62x100mm", 0},
    {u"50 x 30 mm", 500, 300, "om_label-50x30_50x30mm", 0},
    {u"62 x 29 mm", 620, 290, "om_label-62x29_62x29mm", 0},     // the small address label roll
    {u"102 x 51 mm", 1020, 510, "om_label-102x51_102x51mm", 0},  // the 4 x 2 in shipping label
    {u"Super Long Paper", 2100, 13200, "", DMPAPER_USER},
};

}  // namespace

WORD standardId(const std::string& media, LONG width, LONG length) {
  for (const Standard& s : kStandard)
    if (media == s.media) return s.id;
  for (const Standard& s : kStandard)
    if (std::labs(s.width - width) <= 5 && std::labs(s.length - length) <= 5) return s.id;
  return 0;
}

std::string customMedia(LONG width, LONG length) {
  char buf[128];
  auto mm = [](LONG v, char* out, size_t n) {
    if (v % 10)
      std::snprintf(out, n, "%ld.%ld", long(v / 10), long(v % 10));
    else
      std::snprintf(out, n, "%ld", long(v / 10));
  };
  char w[24], l[24];
  mm(width, w, sizeof w);
  mm(length, l, sizeof l);
  std::snprintf(buf, sizeof buf, "custom_%sx%smm_%sx%smm", w, l, w, l);
  return buf;
}

Caps storeCaps(Kind kind) {
  Caps caps;
  for (const StorePaper& s : kStorePapers) {
    Paper p;
    p.name = s.name;
    p.width = s.width;
    p.length = s.length;
    p.media = *s.media ? s.media : customMedia(s.width, s.length);
    p.id = s.standard ? s.standard : mediaId(p.media);
    if (!p.id) continue;  // the store cannot be written: leave the size out rather than guess an id
    caps.papers.push_back(std::move(p));
  }
  caps.resolutions = {150, 200, 300, 600, 1200};
  caps.defaultPaper = DMPAPER_A4;
  caps.defaultDpi = kind == Kind::Virtual ? 600 : 300;
  caps.customSize = true;
  return caps;
}

}  // namespace platform::print

namespace platform::print {

// The media table a new store starts with: the store printers' label sizes
// take the first ids above DMPAPER_USER in list order.
std::string seedMediaTable() {
  std::string text;
  WORD next = DMPAPER_USER + 1;
  for (const StorePaper& s : kStorePapers) {
    if (s.standard) continue;
    text += std::to_string(next++) + " " + s.media + "\n";
  }
  return text;
}

}  // namespace platform::print
