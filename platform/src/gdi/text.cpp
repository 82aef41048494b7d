// Text output: TextOutW, DrawTextW, text extents and the background mode. A
// laid-out line is painted through cairo: straight onto a printer page, or
// into an image of the pixels it can touch that is then written back into the
// bitmap, so every raster depth gets the same glyphs.
#include "text_internal.h"

#include <algorithm>
#include <cmath>

namespace platform::gdi {

namespace {

const LOGFONTW& fontOf(const Dc& dc) { return (dc.font ? dc.font : stockFont())->log; }

double escapementRadians(const Dc& dc) { return fontOf(dc).lfEscapement / 10.0 * M_PI / 180.0; }

void setColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

BOOL drawLine(Dc& dc, const TextLayout& layout, double x, double y, const RECT* clip) {
  if (cairo_t* cr = dc.device->vector(dc)) {
    paintText(cr, dc, layout, x, y, clip);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS ? TRUE : fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  Raster* r = dc.device->raster(dc);
  if (!r) return fail(ERROR_INVALID_HANDLE);
  int64_t x0, y0, x1, y1;
  textBounds(dc, layout, x, y, x0, y0, x1, y1);
  if (clip) {
    x0 = std::max<int64_t>(x0, clip->left);
    y0 = std::max<int64_t>(y0, clip->top);
    x1 = std::min<int64_t>(x1, clip->right);
    y1 = std::min<int64_t>(y1, clip->bottom);
  }
  RasterCanvas canvas;
  if (!canvas.begin(*r, dc, x0, y0, x1, y1)) return TRUE;  // nothing of it lands on the bitmap
  paintText(canvas.cairo(), dc, layout, x, y, clip);
  canvas.commit();
  return TRUE;
}

// Mnemonic prefixes: "&&" stands for "&", a single '&' marks the next character.
std::u16string stripPrefixes(const std::u16string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    else if (s[i] == u'&') continue;
    out += s[i];
  }
  return out;
}

std::vector<std::u16string> splitLines(const std::u16string& s) {
  std::vector<std::u16string> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\r' || s[i] == u'\n') {
      if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += s[i];
    }
  }
  return lines;
}

}  // namespace

void paintText(cairo_t* cr, const Dc& dc, const TextLayout& layout, double x, double y, const RECT* clip) {
  const LOGFONTW& lf = fontOf(dc);
  bool smooth = lf.lfQuality != NONANTIALIASED_QUALITY;
  cairo_save(cr);
  if (clip) {
    cairo_rectangle(cr, clip->left, clip->top, (double)clip->right - clip->left, (double)clip->bottom - clip->top);
    cairo_clip(cr);
  }
  cairo_translate(cr, x, y);
  double angle = escapementRadians(dc);
  if (angle != 0) cairo_rotate(cr, -angle);
  cairo_set_antialias(cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (dc.bkMode == OPAQUE) {
    setColor(cr, dc.bkColor);
    cairo_rectangle(cr, 0, 0, layout.width, layout.height);
    cairo_fill(cr);
  }
  setColor(cr, dc.textColor);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_set_font_matrix(cr, &layout.fontMatrix);
  for (const GlyphRun& run : layout.runs) {
    cairo_set_font_face(cr, run.face);
    cairo_show_text_glyphs(cr, run.utf8.data(), (int)run.utf8.size(), run.glyphs.data(), (int)run.glyphs.size(),
                           run.clusters.data(), (int)run.clusters.size(), run.clusterFlags);
  }
  // Lines on whole pixels, so a bitmap and a page of the same resolution agree.
  auto line = [&](double top, double size) {
    cairo_rectangle(cr, 0, std::round(top), std::round(layout.advance), std::max(1.0, std::round(size)));
    cairo_fill(cr);
  };
  if (lf.lfUnderline) line(layout.underlinePos, layout.underlineSize);
  if (lf.lfStrikeOut) line(layout.strikePos, layout.strikeSize);
  cairo_restore(cr);
}

void textBounds(const Dc& dc, const TextLayout& layout, double x, double y, int64_t& x0, int64_t& y0, int64_t& x1,
                int64_t& y1) {
  // Glyph ink may stand out of the cell (italics, accents): an em around it.
  double m = layout.em + 2;
  double u[2] = {-m, layout.advance + m}, v[2] = {-m, layout.height + m};
  double a = escapementRadians(dc), c = std::cos(a), s = std::sin(a);
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (double pu : u)
    for (double pv : v) {
      double px = x + pu * c + pv * s, py = y - pu * s + pv * c;
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
    }
  auto clamp = [](double d) { return (int64_t)std::max(-4.0e15, std::min(4.0e15, d)); };
  x0 = clamp(std::floor(minX));
  y0 = clamp(std::floor(minY));
  x1 = clamp(std::ceil(maxX));
  y1 = clamp(std::ceil(maxY));
}

}  // namespace platform::gdi

using namespace platform::gdi;

extern "C" {

int SetBkMode(HDC handle, int mode) {
  return setDcMode(handle, &Dc::bkMode, mode, mode == TRANSPARENT || mode == OPAQUE);
}

int GetBkMode(HDC handle) {
  Dc* dc = lookupDc(handle);
  return dc ? dc->bkMode : 0;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, SIZE* size) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  if (!size || count < 0 || (count > 0 && !text)) return fail(ERROR_INVALID_PARAMETER);
  TextLayout layout;
  if (!layoutText(*dc, text, (size_t)count, layout)) return FALSE;
  size->cx = layout.width;
  size->cy = layout.height;
  return TRUE;
}

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count) {
  Dc* dc = lookupDc(handle);
  if (!dc) return FALSE;
  if (count < 0 || (count > 0 && !text)) return fail(ERROR_INVALID_PARAMETER);
  if (count == 0) return TRUE;
  TextLayout layout;
  if (!layoutText(*dc, text, (size_t)count, layout)) return FALSE;
  return drawLine(*dc, layout, x, y, nullptr);
}

int DrawTextW(HDC handle, LPCWSTR text, int count, RECT* rect, UINT format) {
  Dc* dc = lookupDc(handle);
  if (!dc) return 0;
  if (!rect || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = 0;
  if (count < 0)
    while (text[n]) ++n;
  else
    n = (size_t)count;
  std::u16string s(text ? text : u"", n);
  if (!(format & DT_NOPREFIX)) s = stripPrefixes(s);
  bool single = (format & DT_SINGLELINE) != 0;
  std::vector<std::u16string> lines = single ? std::vector<std::u16string>{s} : splitLines(s);

  std::vector<TextLayout> layouts(lines.size());
  int64_t widest = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!layoutText(*dc, lines[i].data(), lines[i].size(), layouts[i])) return 0;
    widest = std::max<int64_t>(widest, layouts[i].width);
  }
  int64_t lineHeight = layouts[0].height;
  int64_t total = lineHeight * (int64_t)lines.size();
  if (total > INT32_MAX) total = INT32_MAX;
  if (format & DT_CALCRECT) {
    rect->right = (LONG)std::min<int64_t>((int64_t)rect->left + widest, INT32_MAX);
    rect->bottom = (LONG)std::min<int64_t>((int64_t)rect->top + total, INT32_MAX);
    return (int)total;
  }

  int64_t top = rect->top;
  if (single && (format & DT_VCENTER)) top = rect->top + ((int64_t)rect->bottom - rect->top - lineHeight) / 2;
  else if (single && (format & DT_BOTTOM)) top = (int64_t)rect->bottom - lineHeight;
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  int64_t y = top;
  for (const TextLayout& layout : layouts) {
    int64_t x = rect->left;
    if (format & DT_CENTER) x = rect->left + ((int64_t)rect->right - rect->left - layout.width) / 2;
    else if (format & DT_RIGHT) x = (int64_t)rect->right - layout.width;
    if (!layout.runs.empty() || (dc->bkMode == OPAQUE && layout.width > 0))
      if (!drawLine(*dc, layout, (double)x, (double)y, clip)) return 0;
    y += lineHeight;
  }
  if (single && (format & (DT_VCENTER | DT_BOTTOM))) return (int)std::min<int64_t>(top - rect->top + lineHeight, INT32_MAX);
  return (int)total;
}

}  // extern "C"
