// Small surfaces for the GDI tests: a DIB section selected into a memory DC,
// with helpers to read and write pixels in the section's own memory.
#pragma once
#include "platform/errors.h"
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gditest {

struct Surface {
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  uint8_t* bits = nullptr;
  int width = 0, height = 0, bpp = 0, stride = 0;
  bool topDown = false;

  Surface(int w, int h, int depth, const std::vector<RGBQUAD>& palette = {}, bool td = false)
      : width(w), height(h), bpp(depth), topDown(td) {
    std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = td ? -h : h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = (WORD)depth;
    bi->bmiHeader.biClrUsed = (DWORD)palette.size();
    if (!palette.empty()) std::memcpy(bi->bmiColors, palette.data(), palette.size() * sizeof(RGBQUAD));
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &p, nullptr, 0);
    EXPECT_NE(bitmap, nullptr);
    bits = static_cast<uint8_t*>(p);
    stride = ((w * depth + 31) >> 5) << 2;
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  uint8_t* row(int y) const { return bits + (topDown ? y : height - 1 - y) * stride; }
  uint32_t get(int x, int y) const {
    const uint8_t* r = row(y);
    switch (bpp) {
      case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
      case 4: return (x & 1) ? (r[x >> 1] & 15) : (r[x >> 1] >> 4);
      case 8: return r[x];
      case 16: return r[2 * x] | (r[2 * x + 1] << 8);
      case 24: return r[3 * x] | (r[3 * x + 1] << 8) | (r[3 * x + 2] << 16);
      default: {
        uint32_t v;
        std::memcpy(&v, r + 4 * x, 4);
        return v;
      }
    }
  }
  void set(int x, int y, uint32_t v) {
    uint8_t* r = row(y);
    switch (bpp) {
      case 1: r[x >> 3] = (uint8_t)((r[x >> 3] & ~(0x80 >> (x & 7))) | ((v & 1) << (7 - (x & 7)))); break;
      case 4: r[x >> 1] = (x & 1) ? (uint8_t)((r[x >> 1] & 0xF0) | v) : (uint8_t)((r[x >> 1] & 15) | (v << 4)); break;
      case 8: r[x] = (uint8_t)v; break;
      case 16: r[2 * x] = (uint8_t)v; r[2 * x + 1] = (uint8_t)(v >> 8); break;
      case 24: r[3 * x] = (uint8_t)v; r[3 * x + 1] = (uint8_t)(v >> 8); r[3 * x + 2] = (uint8_t)(v >> 16); break;
      default: std::memcpy(r + 4 * x, &v, 4);
    }
  }
  void fill(uint32_t v) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) set(x, y, v);
  }
};

inline RGBQUAD quad(uint32_t rgb) {
  return RGBQUAD{(BYTE)rgb, (BYTE)(rgb >> 8), (BYTE)(rgb >> 16), 0};
}

}  // namespace gditest
