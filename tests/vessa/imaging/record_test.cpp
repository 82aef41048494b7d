#include "imaging_fixture.h"

#include "platform/errors.h"
#include "platform/file.h"

#include "support/temp_folder.h"

#include <cstring>
#include <string>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

using namespace imgtest;

namespace {

TEST(BitmapRecord, EmptyRecordAndLayoutRules) {
  BITMAP_ b;
  std::memset(&b, 0x5A, sizeof b);
  Bitmap_Init(&b, BitmapKindDdb);
  Bitmap_Release(&b);
  EXPECT_EQ(b.kind, BitmapKindDdb);
  EXPECT_EQ(b.bitmap, nullptr);
  EXPECT_EQ(b.bitsPerPixel, 24);
  EXPECT_EQ(b.tempFile, INVALID_HANDLE_VALUE);
  EXPECT_EQ(b.mapping, nullptr);
  EXPECT_EQ(b.fileBacked, 0);

  struct Case {
    int w, bpp, stride;
  } strides[] = {{3, 24, 12}, {1, 1, 4}, {3, 16, 8}, {33, 1, 8}, {5, 4, 4}, {2, 32, 8}};
  for (const Case& c : strides) {
    Bmp s(c.w, 2, c.bpp);
    EXPECT_EQ(s->stride, c.stride) << c.w << "x" << c.bpp;
    EXPECT_EQ(Bitmap_ScanLine(&s, 1), s->bits);
    EXPECT_EQ(Bitmap_ScanLine(&s, 0), (uint8_t*)s->bits + c.stride);
  }
  int sizes[][2] = {{1, 2}, {4, 16}, {8, 256}, {16, 0}, {24, 0}, {32, 0}};
  for (auto& p : sizes) {
    Bmp s(2, 2, p[0]);
    EXPECT_EQ(Bitmap_PaletteSize(&s), p[1]);
  }
}

TEST(BitmapRecord, CreationFailuresLeaveTheRecordEmpty) {
  struct Case {
    int w, h, bpp;
  } cases[] = {{0, 5, 24}, {5, 0, 24}, {-1, 5, 24}, {5, 5, 2}, {65536, 65536, 32}, {100000, 30000, 24},
               {INT32_MAX, 9, 1},
               // Sides whose stride times height passes 64 bits.
               {INT32_MAX, INT32_MAX, 32}, {INT32_MAX, INT32_MAX, 24}, {INT32_MAX, INT32_MAX, -8},
               {INT32_MAX, INT32_MAX, 1}, {INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX, INT32_MIN + 1},
               {1 << 30, INT32_MAX, 32}};
  for (int fileBacked : {0, 1}) {
    for (const Case& c : cases) {
      Bmp b;
      b->fileBacked = (uint8_t)fileBacked;
      EXPECT_FALSE(Bitmap_CreateDib(&b, c.w, c.h, c.bpp, 0, 0)) << c.w << "x" << c.h << "x" << c.bpp;
      EXPECT_EQ(Err_GetCode(), 1);
      EXPECT_EQ(message(), u"Not enough resources.");
      EXPECT_EQ(b->bitmap, nullptr);
      EXPECT_EQ(b->bitsPerPixel, 24);
    }
  }
  Bmp d(BitmapKindDdb);
  int ddbSides[][2] = {{30000, 30000}, {INT32_MAX, INT32_MAX}, {INT32_MAX, 1}, {1 << 29, 2}, {1, INT32_MAX}};
  for (auto& side : ddbSides) {
    EXPECT_FALSE(Bitmap_CreateDdb(&d, side[0], side[1])) << side[0] << "x" << side[1];
    EXPECT_EQ(message(), u"Not enough resources.");
    EXPECT_EQ(d->bitmap, nullptr);
  }
  EXPECT_FALSE(Bitmap_CreateDdb(&d, 0, 1));
  EXPECT_TRUE(Bitmap_CreateDdb(&d, 3, 2));
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(d->kind, BitmapKindDdb);
  EXPECT_EQ(d->bitsPerPixel, 32);
  EXPECT_EQ(d->bits, nullptr);
  EXPECT_EQ(d->dpiX, 0);
}

TEST(BitmapRecord, PalettesOfNewSections) {
  Bmp grey(2, 2, -8);
  EXPECT_EQ(grey->bitsPerPixel, 8);
  EXPECT_EQ(grey->greyPalette, 1);
  RGBQUAD_ t[256];
  Bitmap_GetColorTable(&grey, t, 0, 0);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(t[i].red == i && t[i].green == i && t[i].blue == i && !t[i].reserved);
  Bmp copy;
  Bitmap_Assign(&copy, &grey);
  EXPECT_EQ(copy->greyPalette, 1);
  Bmp colour(2, 2, 8), four(2, 2, 4), one(2, 2, 1);
  Bitmap_GetColorTable(&colour, t, 0, 0);
  EXPECT_EQ(t[40].red, 0xFE);   // the pure hues use FE
  EXPECT_EQ(t[246].blue, 0xF0);  // FFFBF0
  EXPECT_EQ(t[255].green, 0xFF);
  Bitmap_GetColorTable(&four, t, 0, 0);
  EXPECT_EQ(t[7].red, 0xC0);
  EXPECT_EQ(t[9].red, 0xFF);
  Bitmap_GetColorTable(&one, t, 0, 0);
  EXPECT_EQ(t[0].red, 0);
  EXPECT_EQ(t[1].red, 0xFF);
  // From 4 bpp into 8 bpp: 16 entries, the rest as they were.
  Bitmap_CopyColorTable(&grey, &four);
  Bitmap_GetColorTable(&grey, t, 0, 0);
  EXPECT_EQ(t[9].red, 0xFF);
  EXPECT_EQ(t[9].green, 0);
  EXPECT_EQ(t[16].red, 16);
}

// The library's colour sections start with the system's own tables, entry for
// entry, so pictures made on either side agree.
TEST(BitmapRecord, DefaultPalettesAreTheSystems) {
  struct Case {
    int32_t bpp;
    int entries;
  } cases[] = {{1, 2}, {4, 16}, {8, 256}};
  for (const Case& c : cases) {
    Bmp b(2, 2, c.bpp);
    RGBQUAD_ t[256];
    RGBQUAD system[256];
    std::memset(system, 0xAB, sizeof system);
    Bitmap_GetColorTable(&b, t, 0, 0);
    Platform_DefaultPalette((UINT)c.bpp, system);
    for (int i = 0; i < c.entries; ++i) {
      ASSERT_TRUE(t[i].red == system[i].rgbRed && t[i].green == system[i].rgbGreen &&
                  t[i].blue == system[i].rgbBlue && t[i].reserved == 0 && system[i].rgbReserved == 0)
          << c.bpp << " bpp, entry " << i;
    }
    if (c.entries < 256) {
      EXPECT_EQ(system[c.entries].rgbRed, 0xAB) << "written past 2^bpp entries";
    }
  }
  // Other depths write nothing.
  RGBQUAD untouched = {0xAB, 0xAB, 0xAB, 0xAB};
  Platform_DefaultPalette(24, &untouched);
  EXPECT_EQ(untouched.rgbRed, 0xAB);
}

TEST(BitmapRecord, ColourTableReadsWhileSelectedElsewhere) {
  Bmp b(4, 1, 8);
  void* dc = Bitmap_GetDC(&b);
  ASSERT_NE(dc, nullptr);
  RGBQUAD_ t[300];
  std::memset(t, 0xAB, sizeof t);
  Bitmap_GetColorTable(&b, t, 0, 0);
  EXPECT_EQ(t[255].red, 0xFF);
  // More than the table holds: the rest is zero, never left as it was.
  Bitmap_GetColorTable(&b, t, 250, 10);
  EXPECT_EQ(t[5].red, 0xFF);
  EXPECT_EQ(t[6].red, 0);
  EXPECT_EQ(t[9].blue, 0);
  Bitmap_ReleaseDC(&b, dc);
}

TEST(BitmapRecord, AssignCopiesAndSelfAssignKeepsThePicture) {
  Bmp a(3, 2, 24, 300);
  Bitmap_FillRect(&a, 0x00112233, nullptr);
  Bitmap_Assign(&a, &a);
  ASSERT_NE(a->bitmap, nullptr);
  EXPECT_EQ(Bitmap_GetPixel(&a, 2, 1), 0x00112233u);
  Bitmap_AssignWithKind(&a, &a);
  ASSERT_NE(a->bitmap, nullptr);
  EXPECT_EQ(Bitmap_GetPixel(&a, 0, 0), 0x00112233u);

  Bmp b(BitmapKindDdb);
  Bitmap_AssignWithKind(&b, &a);
  EXPECT_EQ(b->kind, BitmapKindDib);
  EXPECT_EQ(b->dpiX, 300);
  EXPECT_NE(b->bits, a->bits);
  EXPECT_EQ(Bitmap_GetPixel(&b, 1, 1), 0x00112233u);
  // From an empty source: the target takes its kind and stays empty.
  Bmp empty(BitmapKindDdb);
  Bitmap_Assign(&b, &empty);
  EXPECT_EQ(b->bitmap, nullptr);
  EXPECT_EQ(b->kind, BitmapKindDdb);
  // InitCopy of a record onto itself gives an empty section record.
  BITMAP_ self;
  Bitmap_InitCopy(&self, &self);
  EXPECT_EQ(self.kind, BitmapKindDib);
  EXPECT_EQ(self.bitmap, nullptr);
}

TEST(BitmapRecord, MovesHandOverOwnership) {
  Bmp a(2, 2, 32);
  void* h = a->bitmap;
  BITMAP_ moved;
  Bitmap_InitMove(&moved, &a.b);
  EXPECT_EQ(moved.bitmap, h);
  EXPECT_EQ(a->bitmap, nullptr);
  EXPECT_EQ(a->kind, BitmapKindDib);
  Bmp target(1, 1, 8);
  Bitmap_MoveAssign(&target, &moved);
  EXPECT_EQ(target->bitmap, h);
  EXPECT_EQ(target->bitsPerPixel, 32);
  Bitmap_MoveAssign(&target, &target);  // onto itself: ends empty
  EXPECT_EQ(target->bitmap, nullptr);
  Bitmap_InitMove(&moved, &moved);
  EXPECT_EQ(moved.kind, BitmapKindDib);
  EXPECT_EQ(moved.bitmap, nullptr);
}

TEST(BitmapRecord, SetKindRoundTripKeepsColours) {
  for (int bpp : {24, 32}) {
    Bmp a(5, 3, bpp, 200);
    a->fileBacked = 1;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) Bitmap_SetPixel(&a, x, y, (uint32_t)(x * 40 + y * 0x1000 + 0x30000));
    Bitmap_SetKind(&a, BitmapKindDdb);
    EXPECT_EQ(a->kind, BitmapKindDdb);
    EXPECT_EQ(a->bitsPerPixel, 32);
    EXPECT_EQ(a->fileBacked, 0);
    EXPECT_EQ(a->dpiX, 0);
    Bitmap_SetKind(&a, BitmapKindDib);
    EXPECT_EQ(a->bitsPerPixel, 32);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(Bitmap_GetPixel(&a, x, y), (uint32_t)(x * 40 + y * 0x1000 + 0x30000));
  }
  Bmp empty(BitmapKindDdb);
  Bitmap_SetKind(&empty, BitmapKindDib);
  EXPECT_EQ(empty->kind, BitmapKindDib);
}

TEST(BitmapRecord, FromHBitmap) {
  uint16_t rows[2] = {0x0080, 0x0000};
  HBITMAP mono = CreateBitmap(3, 2, 1, 1, rows);
  Bmp s;
  Bitmap_FromHBitmap(&s, mono);
  ASSERT_NE(s->bitmap, nullptr);
  EXPECT_EQ(s->bitsPerPixel, 16);
  EXPECT_EQ(s->height, 2);
  EXPECT_EQ(s->dpiX, 0);
  EXPECT_EQ(Bitmap_GetPixel(&s, 0, 0), 0x00F8F8F8u);  // white, as 5-5-5
  EXPECT_EQ(Bitmap_GetPixel(&s, 1, 0), 0u);
  Bmp d(BitmapKindDdb);
  Bitmap_FromHBitmap(&d, mono);
  EXPECT_EQ(d->kind, BitmapKindDdb);
  EXPECT_EQ(d->width, 3);
  DeleteObject(mono);
  // Top-down sections give the same positive height.
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits;
  HBITMAP td = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  Bitmap_FromHBitmap(&s, td);
  EXPECT_EQ(s->height, 4);
  EXPECT_EQ(s->bitsPerPixel, 24);
  DeleteObject(td);
  // A handle the system cannot describe records its error.
  Bitmap_FromHBitmap(&s, (void*)(uintptr_t)0x7777);
  EXPECT_EQ(Err_GetCode(), 6);
  EXPECT_EQ(s->bitmap, nullptr);
}

TEST(BitmapRecord, DeviceContextOfARecord) {
  Bmp a(4, 4, 24);
  void* dc = Bitmap_GetDC(&a);
  ASSERT_NE(dc, nullptr);
  RECT r{1, 1, 3, 3};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect((HDC)dc, &r, red);
  Bitmap_ReleaseDC(&a, dc);
  DeleteObject(red);
  EXPECT_EQ(Bitmap_GetPixel(&a, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(Bitmap_GetPixel(&a, 0, 0), 0u);
}

}  // namespace

namespace {

int countTempFiles(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "VES", 3) == 0;
    closedir(d);
  }
  return n;
}

TEST(BitmapRecord, FileBackedSectionsLiveInATemporaryFile) {
  support::TempFolder folder("vessa-bitmap");
  ASSERT_TRUE(folder.made());
  std::string dir = folder.str();
  setenv("TMPDIR", dir.c_str(), 1);
  {
    Bmp a;
    a->fileBacked = 1;
    ASSERT_TRUE(Bitmap_CreateDib(&a, 300, 200, 24, 0, 0));
    EXPECT_NE(a->mapping, nullptr);
    EXPECT_NE(a->tempFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(countTempFiles(dir), 1);
    Bitmap_FillRect(&a, RGB(9, 8, 7), nullptr);
    EXPECT_EQ(Bitmap_GetPixel(&a, 299, 199), RGB(9, 8, 7));
    // Moving hands the file over: releasing the source closes nothing the target uses.
    BITMAP_ b;
    Bitmap_InitMove(&b, &a.b);
    EXPECT_EQ(a->fileBacked, 1);
    EXPECT_EQ(a->mapping, nullptr);
    Bitmap_Release(&a);
    EXPECT_EQ(Bitmap_GetPixel(&b, 0, 0), RGB(9, 8, 7));
    EXPECT_EQ(countTempFiles(dir), 1);
    Bitmap_Release(&b);
    EXPECT_EQ(countTempFiles(dir), 0);  // deleted once everything is closed
    EXPECT_EQ(b.fileBacked, 1);         // the switch survives release
    // A full disk: the file cannot be sized, the section lives in memory and the
    // record keeps the system's reason.
    Platform_FileFault(PLATFORM_FOP_SETEND, ERROR_DISK_FULL, nullptr, 0, 1);
    EXPECT_TRUE(Bitmap_CreateDib(&b, 4, 4, 24, 0, 0));
    Platform_FileFaultClear();
    EXPECT_NE(b.bitmap, nullptr);
    EXPECT_EQ(b.mapping, nullptr);
    EXPECT_EQ(Err_GetCode(), ERROR_DISK_FULL);
    Bitmap_FillRect(&b, RGB(1, 1, 1), nullptr);
    Bitmap_Release(&b);
    EXPECT_EQ(countTempFiles(dir), 0);
    // A temporary folder that does not exist: the section falls back to memory.
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    EXPECT_TRUE(Bitmap_CreateDib(&b, 4, 4, 8, 0, 0));
    EXPECT_NE(b.bitmap, nullptr);
    EXPECT_EQ(b.mapping, nullptr);
    Bitmap_Destroy(&b);
  }
  unsetenv("TMPDIR");
}

}  // namespace
