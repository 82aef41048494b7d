// Small PDFs written by the tests themselves: pages of any size with an
// optional /Rotate, black (or grey) rectangles placed in millimetres from the
// page's top-left corner, annotations with their own appearance, and pages
// that cannot be read.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace pdftest {

inline double Pt(double mm) { return mm * 72.0 / 25.4; }

inline std::string Num(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return text;
}

struct Page {
  double width = 0, height = 0;  // points (the MediaBox, before /Rotate)
  int rotate = 0;
  std::string content;  // the content stream's operators
  struct Annot {
    double x, y, w, h;  // points from the top-left corner
    int flags;
  };
  std::vector<Annot> annots;
  bool broken = false;  // the page tree names an object that is not there

  // A page of whole tenths of a millimetre stays at least that large once
  // its size is written with 6 decimals, so 10 px/mm gives whole pixels.
  static Page Mm(double wMm, double hMm) {
    Page p;
    p.width = Pt(wMm) + 5e-5;
    p.height = Pt(hMm) + 5e-5;
    return p;
  }
  // A filled rectangle, position and size in points from the top-left corner
  // of the unrotated page; grey 0 is black.
  Page& RectPt(double x, double y, double w, double h, double grey = 0) {
    content += Num(grey) + " g " + Num(x) + " " + Num(height - y - h) + " " + Num(w) + " " + Num(h) + " re f\n";
    return *this;
  }
  Page& RectMm(double x, double y, double w, double h, double grey = 0) {
    return RectPt(Pt(x), Pt(y), Pt(w), Pt(h), grey);
  }
  // A black square annotation with its own appearance over the rectangle
  // (points from the top-left corner) and the annotation flags `flags`
  // (4: print; 0: shown on screen only).
  Page& AnnotPt(double x, double y, double w, double h, int flags) {
    annots.push_back({x, y, w, h, flags});
    return *this;
  }
};

// One PDF of the pages, with a correct cross-reference table.
inline std::string Make(const std::vector<Page>& pages) {
  std::vector<std::string> objects;  // object i + 1
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return (int)objects.size();
  };
  add("");  // 1: catalog
  add("");  // 2: page tree
  std::string kids;
  for (const Page& p : pages) {
    if (p.broken) {
      kids += "900 0 R ";
      continue;
    }
    int content = add("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                      "\nendstream");
    std::string annots;
    for (const Page::Annot& a : p.annots) {
      std::string ops = "0 g 0 0 " + Num(a.w) + " " + Num(a.h) + " re f";
      int ap = add("<< /Type /XObject /Subtype /Form /BBox [0 0 " + Num(a.w) + " " + Num(a.h) + "] /Length " +
                   std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream");
      std::string box =
          Num(a.x) + " " + Num(p.height - a.y - a.h) + " " + Num(a.x + a.w) + " " + Num(p.height - a.y);
      int annot = add("<< /Type /Annot /Subtype /Square /Rect [" + box + "] /F " + std::to_string(a.flags) +
                      " /AP << /N " + std::to_string(ap) + " 0 R >> >>");
      annots += std::to_string(annot) + " 0 R ";
    }
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Num(p.width) + " " + Num(p.height) +
                       "] /Contents " + std::to_string(content) + " 0 R";
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    if (!annots.empty()) page += " /Annots [" + annots + "]";
    page += " /Resources << >> >>";
    kids += std::to_string(add(page)) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace pdftest
