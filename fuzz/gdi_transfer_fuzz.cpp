// Caller-described DIBs and extreme rectangles through the GDI transfers: a
// section made from the caller's BITMAPINFO, SetDIBitsToDevice, StretchDIBits,
// BitBlt, StretchBlt and AlphaBlend. Buffers are exactly as large as the header
// claims, so any read or write outside a surface shows under ASan.
#include "platform/gdi.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Input {
  const uint8_t* p;
  size_t n;
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= (uint32_t)byte() << (8 * i);
    return v;
  }
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // Mostly small values around the surfaces, sometimes anything.
  int32_t coord() {
    uint8_t k = byte();
    if (k < 200) return (int32_t)(int8_t)byte();
    return (int32_t)u32();
  }
};

const int kDepths[] = {1, 4, 8, 16, 24, 32, 2, 0};

std::vector<uint8_t> makeInfo(Input& in, int64_t& bytes) {
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* bi = reinterpret_cast<BITMAPINFO*>(info.data());
  bi->bmiHeader.biSize = in.byte() < 240 ? 40 : in.u32();
  bi->bmiHeader.biWidth = in.byte() < 240 ? (int32_t)(in.byte() % 40) : (int32_t)in.u32();
  bi->bmiHeader.biHeight = in.byte() < 240 ? (int32_t)(int8_t)in.byte() % 40 : (int32_t)in.u32();
  bi->bmiHeader.biPlanes = in.byte() < 250 ? 1 : in.byte();
  bi->bmiHeader.biBitCount = (WORD)kDepths[in.byte() % 8];
  bi->bmiHeader.biCompression = in.byte() < 250 ? BI_RGB : in.byte();
  bi->bmiHeader.biClrUsed = in.byte() < 200 ? 0 : in.u32();
  if (bi->bmiHeader.biSize > 40) bi->bmiHeader.biSize = 40;  // the table follows our 40 bytes
  for (int i = 0; i < 256; ++i) std::memcpy(&bi->bmiColors[i], &i, 3);
  int64_t w = bi->bmiHeader.biWidth, h = bi->bmiHeader.biHeight;
  if (h < 0) h = -h;
  int64_t stride = ((w * bi->bmiHeader.biBitCount + 31) >> 5) << 2;
  bytes = (w > 0 && w < 4096 && h < 4096) ? stride * h : -1;
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  int64_t bytes = 0;
  std::vector<uint8_t> info = makeInfo(in, bytes);
  const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());

  // The target: a small section of any depth with a grey-ish table.
  std::vector<uint8_t> tinfo(sizeof(BITMAPINFOHEADER) + 256 * 4);
  auto* ti = reinterpret_cast<BITMAPINFO*>(tinfo.data());
  ti->bmiHeader = {sizeof(BITMAPINFOHEADER), 1 + in.byte() % 33, (int8_t)in.byte() % 20, 1,
                   (WORD)kDepths[in.byte() % 6], BI_RGB, 0, 0, 0, 0, 0};
  if (ti->bmiHeader.biHeight == 0) ti->bmiHeader.biHeight = 1;
  for (int i = 0; i < 256; ++i) std::memset(&ti->bmiColors[i], i * 37, 3);
  void* tbits = nullptr;
  HBITMAP target = CreateDIBSection(nullptr, ti, DIB_RGB_COLORS, &tbits, nullptr, 0);
  if (!target) return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, target);
  SetStretchBltMode(dc, 1 + in.byte() % 4);

  // A section from the caller's description.
  void* sbits = nullptr;
  HBITMAP section = bytes >= 0 ? CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &sbits, nullptr, 0) : nullptr;
  HDC sdc = CreateCompatibleDC(nullptr);
  if (section) {
    SelectObject(sdc, section);
    if (sbits) std::memset(sbits, 0x5A, (size_t)bytes);
  }

  int ops = 1 + in.byte() % 6;
  for (int op = 0; op < ops && in.n; ++op) {
    int32_t x = in.coord(), y = in.coord(), w = in.coord(), h = in.coord();
    int32_t sx = in.coord(), sy = in.coord(), sw = in.coord(), sh = in.coord();
    switch (in.byte() % 6) {
      case 0: {
        if (bytes < 0) break;
        UINT start = in.byte() % 8, lines = in.byte() % 48;
        int64_t rowBytes = bytes / (bi->bmiHeader.biHeight < 0 ? -(int64_t)bi->bmiHeader.biHeight
                                                                : (int64_t)bi->bmiHeader.biHeight ?: 1);
        std::vector<uint8_t> band((size_t)(rowBytes * lines) + 1, 0x33);
        SetDIBitsToDevice(dc, x, y, (DWORD)w, (DWORD)h, sx, sy, start, lines, band.data(), bi, DIB_RGB_COLORS);
        break;
      }
      case 1: {
        if (bytes < 0) break;
        std::vector<uint8_t> bits((size_t)bytes + 1, 0x44);
        StretchDIBits(dc, x, y, w, h, sx, sy, sw, sh, bits.data(), bi, DIB_RGB_COLORS, in.u32());
        break;
      }
      case 2: BitBlt(dc, x, y, w, h, section ? sdc : dc, sx, sy, in.u32()); break;
      case 3: StretchBlt(dc, x, y, w, h, section ? sdc : dc, sx, sy, sw, sh, SRCCOPY); break;
      case 4: {
        BLENDFUNCTION fn{AC_SRC_OVER, 0, in.byte(), (BYTE)(in.byte() & 1)};
        AlphaBlend(dc, x, y, w, h, section ? sdc : dc, sx, sy, sw, sh, fn);
        break;
      }
      default: {
        RECT r{x, y, w, h};
        HBRUSH brush = CreateSolidBrush(in.u32());
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        break;
      }
    }
  }
  DeleteDC(sdc);
  DeleteDC(dc);
  if (section) DeleteObject(section);
  DeleteObject(target);
  return 0;
}
