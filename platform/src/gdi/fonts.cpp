// Fonts: CreateFontW, the match through fontconfig (with the Windows face names
// the program and its users type mapped to installed faces), the metrics the
// cell is built from, and the layout of a line into glyph runs. A character the
// matched face lacks is taken from the first face fontconfig ranks that has it.
#include "text_internal.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::gdi {

namespace {

// Windows face names to the installed faces that stand in for them: fontconfig
// already knows the metric-compatible Latin ones; the Korean system faces are
// given the Nanum faces of the same style.
struct Alias {
  const char* name;
  const char* families[3];
};
const Alias kAliases[] = {
    {"맑은 고딕", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"malgun gothic", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"굴림", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"굴림체", {"NanumGothicCoding", "Noto Sans Mono CJK KR", nullptr}},
    {"gulim", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"gulimche", {"NanumGothicCoding", "Noto Sans Mono CJK KR", nullptr}},
    {"돋움", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"돋움체", {"NanumGothicCoding", "Noto Sans Mono CJK KR", nullptr}},
    {"dotum", {"NanumGothic", "Noto Sans CJK KR", nullptr}},
    {"dotumche", {"NanumGothicCoding", "Noto Sans Mono CJK KR", nullptr}},
    {"바탕", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"바탕체", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"batang", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"batangche", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"궁서", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"gungsuh", {"NanumMyeongjo", "Noto Serif CJK KR", nullptr}},
    {"arial", {"Liberation Sans", "Arimo", nullptr}},
    {"times new roman", {"Liberation Serif", "Tinos", nullptr}},
    {"courier new", {"Liberation Mono", "Cousine", nullptr}},
};

std::u32string toCodePoints(const char16_t* s, size_t n) {
  std::u32string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out += nextCodePoint(s, n, i);
  return out;
}

std::string lower(std::string s) {
  for (auto& ch : s) ch = ascii::lower(ch);
  return s;
}

// Metrics of a face in em units, the way Windows builds its text cell.
struct FaceMetrics {
  double ascent = 0.8, descent = 0.2;  // usWinAscent, usWinDescent
  double avgWidth = 0.5;               // xAvgCharWidth
  double underlinePos = -0.1, underlineSize = 0.05;  // centre below the baseline (negative), thickness
  double strikePos = 0.26, strikeSize = 0.05;        // top above the baseline, thickness
};

FaceMetrics readMetrics(cairo_font_face_t* face) {
  FaceMetrics m;
  cairo_matrix_t unit, identity;
  cairo_matrix_init_scale(&unit, 1, 1);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &unit, &identity, options);
  cairo_font_options_destroy(options);
  FT_Face ft = cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS ? cairo_ft_scaled_font_lock_face(sf) : nullptr;
  if (ft && ft->units_per_EM > 0) {
    double u = ft->units_per_EM;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
      m.ascent = os2->usWinAscent / u;
      m.descent = os2->usWinDescent / u;
      if (os2->xAvgCharWidth > 0) m.avgWidth = os2->xAvgCharWidth / u;
      if (os2->yStrikeoutSize > 0) {
        m.strikePos = os2->yStrikeoutPosition / u;
        m.strikeSize = os2->yStrikeoutSize / u;
      }
    } else if (ft->ascender - ft->descender > 0) {
      m.ascent = ft->ascender / u;
      m.descent = -ft->descender / u;
    }
    if (ft->underline_thickness > 0) {
      m.underlinePos = ft->underline_position / u;
      m.underlineSize = ft->underline_thickness / u;
    }
  }
  if (ft) cairo_ft_scaled_font_unlock_face(sf);
  cairo_scaled_font_destroy(sf);
  return m;
}

void initFontconfig() {
  static std::once_flag once;
  std::call_once(once, [] { FcInit(); });
}

}  // namespace

struct FontData {
  FcPattern* request = nullptr;  // what was asked, substituted: the key of the fallback search
  FcCharSet* charset = nullptr;  // the primary face's characters (owned by `primaryPattern`)
  FcPattern* primaryPattern = nullptr;
  cairo_font_face_t* primary = nullptr;
  FaceMetrics metrics;
  bool sorted = false;
  FcFontSet* fallbacks = nullptr;
  std::vector<cairo_font_face_t*> fallbackFaces;  // parallel to `fallbacks`, made on demand
  std::unordered_map<char32_t, cairo_font_face_t*> byChar;

  ~FontData() {
    for (auto* f : fallbackFaces)
      if (f) cairo_font_face_destroy(f);
    if (fallbacks) FcFontSetDestroy(fallbacks);
    if (primary) cairo_font_face_destroy(primary);
    if (primaryPattern) FcPatternDestroy(primaryPattern);
    if (request) FcPatternDestroy(request);
  }

  bool open(const LOGFONTW& lf) {
    initFontconfig();
    request = FcPatternCreate();
    if (!request) return false;
    size_t n = 0;
    while (n < LF_FACESIZE && lf.lfFaceName[n]) ++n;
    std::string face = utf16ToUtf8({reinterpret_cast<const char16_t*>(lf.lfFaceName), n});
    if (!face.empty()) {
      FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
      std::string key = lower(face);
      for (const Alias& a : kAliases)
        if (key == a.name)
          for (const char* f : a.families)
            if (f) FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(f));
    }
    int family = lf.lfPitchAndFamily & 0xF0, pitch = lf.lfPitchAndFamily & 3;
    const char* generic = pitch == FIXED_PITCH || family == FF_MODERN ? "monospace"
                          : family == FF_ROMAN                          ? "serif"
                                                                        : "sans-serif";
    FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
    int weight = lf.lfWeight <= 0 ? FW_NORMAL : lf.lfWeight > 1000 ? 1000 : lf.lfWeight;
    FcPatternAddInteger(request, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(request, FC_SLANT, lf.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(request, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(nullptr, request, FcMatchPattern);
    FcDefaultSubstitute(request);
    FcResult result = FcResultNoMatch;
    primaryPattern = FcFontMatch(nullptr, request, &result);
    if (!primaryPattern) return false;
    if (FcPatternGetCharSet(primaryPattern, FC_CHARSET, 0, &charset) != FcResultMatch) charset = nullptr;
    primary = cairo_ft_font_face_create_for_pattern(primaryPattern);
    if (cairo_font_face_status(primary) != CAIRO_STATUS_SUCCESS) return false;
    metrics = readMetrics(primary);
    return true;
  }

  cairo_font_face_t* faceFor(char32_t c) {
    if (c < 0x20 || !charset || FcCharSetHasChar(charset, c)) return primary;
    auto it = byChar.find(c);
    if (it != byChar.end()) return it->second;
    if (!sorted) {
      sorted = true;
      FcResult result = FcResultNoMatch;
      fallbacks = FcFontSort(nullptr, request, FcTrue, nullptr, &result);
      if (fallbacks) fallbackFaces.assign((size_t)fallbacks->nfont, nullptr);
    }
    cairo_font_face_t* found = primary;
    for (int i = 0; fallbacks && i < fallbacks->nfont; ++i) {
      FcCharSet* cs = nullptr;
      if (FcPatternGetCharSet(fallbacks->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch || !FcCharSetHasChar(cs, c))
        continue;
      if (!fallbackFaces[(size_t)i]) {
        FcPattern* prepared = FcFontRenderPrepare(nullptr, request, fallbacks->fonts[i]);
        if (!prepared) continue;
        fallbackFaces[(size_t)i] = cairo_ft_font_face_create_for_pattern(prepared);
        FcPatternDestroy(prepared);
      }
      found = fallbackFaces[(size_t)i];
      break;
    }
    byChar.emplace(c, found);
    return found;
  }
};

FontObject::~FontObject() { delete data; }

namespace {

std::mutex& textLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

bool layoutText(const Dc& dc, const char16_t* text, size_t length, TextLayout& out) {
  FontObject* font = dc.font ? dc.font : stockFont();
  std::lock_guard<std::mutex> g(textLock());
  if (!font->data) {
    auto data = std::make_unique<FontData>();
    if (!data->open(font->log)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    font->data = data.release();
  }
  FontData& fd = *font->data;
  const FaceMetrics& m = fd.metrics;
  const LOGFONTW& lf = font->log;

  double cell = m.ascent + m.descent;
  double em = lf.lfHeight < 0   ? -(double)lf.lfHeight
              : lf.lfHeight > 0 ? lf.lfHeight / cell
                                : 12.0 * dc.caps.logPixelsY / 72.0;
  double sx = lf.lfWidth != 0 ? std::fabs((double)lf.lfWidth) / (m.avgWidth * em) : 1.0;
  out = TextLayout();
  out.em = em;
  cairo_matrix_init_scale(&out.fontMatrix, em * sx, em);
  long total = std::lround(cell * em);
  out.ascent = (int32_t)std::lround(m.ascent * em);
  out.height = (int32_t)(total > out.ascent ? total : out.ascent);
  out.underlinePos = out.ascent - m.underlinePos * em - m.underlineSize * em / 2;
  out.underlineSize = std::max(1.0, m.underlineSize * em);
  out.strikePos = out.ascent - m.strikePos * em;
  out.strikeSize = std::max(1.0, m.strikeSize * em);

  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);

  std::u32string cps = toCodePoints(text, length);
  size_t i = 0;
  bool ok = true;
  while (i < cps.size() && ok) {
    cairo_font_face_t* face = fd.faceFor(cps[i]);
    size_t j = i + 1;
    while (j < cps.size() && fd.faceFor(cps[j]) == face) ++j;
    std::u16string piece;
    for (size_t k = i; k < j; ++k) {
      char32_t c = cps[k];
      if (c >= 0x10000) {
        piece += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
        piece += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        piece += (char16_t)c;
      }
    }
    GlyphRun run;
    run.face = face;
    run.utf8 = utf16ToUtf8(piece);
    cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &out.fontMatrix, &identity, options);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0, clusterCount = 0;
    cairo_text_cluster_t* clusters = nullptr;
    if (cairo_scaled_font_text_to_glyphs(sf, out.advance, out.ascent, run.utf8.data(), (int)run.utf8.size(),
                                         &glyphs, &count, &clusters, &clusterCount,
                                         &run.clusterFlags) == CAIRO_STATUS_SUCCESS) {
      run.glyphs.assign(glyphs, glyphs + count);
      run.clusters.assign(clusters, clusters + clusterCount);
      cairo_text_extents_t te;
      cairo_scaled_font_text_extents(sf, run.utf8.c_str(), &te);
      out.advance += te.x_advance;
      out.runs.push_back(std::move(run));
    } else {
      ok = false;
    }
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    cairo_scaled_font_destroy(sf);
    i = j;
  }
  cairo_font_options_destroy(options);
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out.width = (int32_t)std::lround(out.advance);
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  auto* f = new FontObject();
  f->type = OBJ_FONT;
  LOGFONTW& lf = f->log;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfStrikeOut = strikeOut ? 1 : 0;
  lf.lfCharSet = (BYTE)charSet;
  lf.lfOutPrecision = (BYTE)outPrecision;
  lf.lfClipPrecision = (BYTE)clipPrecision;
  lf.lfQuality = (BYTE)quality;
  lf.lfPitchAndFamily = (BYTE)pitchAndFamily;
  // A longer name is cut to the field, as the system does.
  for (int i = 0; faceName && i < LF_FACESIZE - 1 && faceName[i]; ++i) lf.lfFaceName[i] = faceName[i];
  return (HFONT)insert(f);
}

}  // extern "C"
