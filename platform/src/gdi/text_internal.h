// Text for every DC: fonts matched through fontconfig and laid out with
// cairo's FreeType faces, one layout for every device so that a string takes
// the same room on a printer page and in a bitmap of the same resolution.
#pragma once
#include "gdi_internal.h"
#include "platform/ascii.h"
#include "platform/utf.h"

#include <cairo.h>

#include <string>
#include <vector>

namespace platform::gdi {

// One run of glyphs from one face, positioned in the upright cell: x from the
// cell's left edge, y on the baseline (the cell's top is y = 0).
struct GlyphRun {
  cairo_font_face_t* face = nullptr;  // owned by the font's FontData
  std::string utf8;
  std::vector<cairo_glyph_t> glyphs;
  std::vector<cairo_text_cluster_t> clusters;
  cairo_text_cluster_flags_t clusterFlags = (cairo_text_cluster_flags_t)0;
};

struct TextLayout {
  std::vector<GlyphRun> runs;
  cairo_matrix_t fontMatrix;  // em and width scale, shared by every run
  double advance = 0;        // the pen's travel in device pixels
  int32_t width = 0;         // the cell, rounded as text extents report it
  int32_t ascent = 0, height = 0;
  double underlinePos = 0, underlineSize = 0;  // top of the line below the cell top, thickness
  double strikePos = 0, strikeSize = 0;
  double em = 0;
};

// Lays `text` out in the DC's selected font; false with the last error set.
bool layoutText(const Dc& dc, const char16_t* text, size_t length, TextLayout& out);

// Draws a laid-out line with its upright cell's top-left corner at (x, y),
// turned counter-clockwise by the font's escapement, into a context whose
// user space is the DC's device pixels; `clip` (device pixels) may be null.
void paintText(cairo_t* cr, const Dc& dc, const TextLayout& layout, double x, double y, const RECT* clip);

// The device pixels a painted line can touch (cell, ink overhang, rotation).
void textBounds(const Dc& dc, const TextLayout& layout, double x, double y, int64_t& x0, int64_t& y0,
                int64_t& x1, int64_t& y1);

}  // namespace platform::gdi
