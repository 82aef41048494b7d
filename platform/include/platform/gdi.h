// The graphics device interface: bitmaps (device-dependent at 32 bpp, DIB
// sections of 1 to 32 bpp, optionally over a file mapping), brushes, fonts and
// text, memory, screen and printer device contexts, blits, stretches, alpha
// blending and DIB transfers. Written in software (printer pages through a PDF
// surface); the names, layouts and numbers are the ones the drawing code was
// designed around. Handles are ids into one table with a type and a
// generation, so a stale or foreign handle fails with ERROR_INVALID_HANDLE.
#pragma once
#include "platform/devmode.h"
#include "platform/types.h"

typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((DWORD)((BYTE)(g)) << 8) | ((DWORD)((BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c) & 0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu

typedef void* HGDIOBJ;
typedef struct HDC__* HDC;
typedef struct HBITMAP__* HBITMAP;
typedef struct HBRUSH__* HBRUSH;
typedef struct HFONT__* HFONT;
#ifndef PLATFORM_HWND_DEFINED
#define PLATFORM_HWND_DEFINED
typedef struct HWND__* HWND;
#endif

#define HGDI_ERROR ((HGDIOBJ)(intptr_t)-1)

// Object types (GetObjectType).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define SYSTEM_FONT 13  // the font a new DC starts with

// Ternary raster operations: bits 16-23 are the truth table over pattern, source
// and destination; any code is applied bitwise, these are the named ones.
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Stretch modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define BI_RGB 0
#define BI_BITFIELDS 3

#define AC_SRC_OVER 0x00
#define AC_SRC_ALPHA 0x01

// GetDeviceCaps indices and values.
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define SHADEBLENDCAPS 45
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#define VREFRESH 116
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118

#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2

#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

#define SB_CONST_ALPHA 0x00000001
#define SB_PIXEL_ALPHA 0x00000002

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;

typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION;

typedef struct tagBLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
} BLENDFUNCTION;

#define BS_SOLID 0
#define BS_NULL 1
typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH;

// Fonts. A font is matched through fontconfig: the face name (Windows names
// such as "Arial" or "맑은 고딕" reach installed metric-compatible or Korean
// faces), weight and italic; characters the face lacks come from the next
// face fontconfig ranks for them.
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define HANGUL_CHARSET 129
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

typedef struct tagLOGFONTW {
  LONG lfHeight;  // < 0: the em in device pixels; > 0: the cell (ascent + descent); 0: 12 points
  LONG lfWidth;   // average character width, 0 = the face's own proportions
  LONG lfEscapement;  // tenths of a degree, counter-clockwise
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW;

// Text: background modes and DrawTextW formats.
#define TRANSPARENT 1
#define OPAQUE 2
#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_RIGHT 0x0002
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100
#define DT_CALCRECT 0x0400
#define DT_NOPREFIX 0x0800

// Printing: a printer DC is CreateDCW("WINSPOOL", printer name, NULL, device
// mode). Its page is the device mode's paper (orientation applied) at the
// device mode's resolution; its coordinates are device pixels from the corner
// of the printable area (PHYSICALOFFSETX/Y inside the paper). Pages are drawn
// into a PDF (vector, bitmaps embedded as images) that EndDoc hands to the
// spooler, or writes to DOCINFOW.lpszOutput when one is given.
#define SP_ERROR (-1)
typedef struct DOCINFOW_ {
  int cbSize;  // sizeof(DOCINFOW), or 20 (the size 32-bit callers pass)
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;  // a file to write the document's PDF into instead of printing it
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW;
#define DOCINFOW_SIZE_32 20

// What a DC draws on, for renderers outside the GDI layer (the PDF page
// renderer). A printer DC is a vector target: `cairo` is the open page's
// cairo_t (only from StartPage to EndPage, null otherwise), clipped to the
// printable area, whose current matrix already maps the DC's device pixels to
// the page's PDF points; the same transform is given in `xx`..`y0`
// (x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0) with the page size in
// points. Save and restore the context around drawing into it, or use
// Platform_BeginDcCairo, which does.
// Memory and screen DCs are raster targets: the pixels of the selected bitmap
// (`bits` at its lowest address, rows `stride` bytes apart, `topDown` when
// memory row 0 is the top row).
#define PLATFORM_DC_RASTER 1
#define PLATFORM_DC_VECTOR 2
typedef struct PLATFORM_DC_TARGET_ {
  DWORD kind;
  LONG width, height;  // the DC's surface in device pixels (printers: the printable area)
  LONG dpiX, dpiY;
  // Vector targets.
  void* cairo;
  double xx, yx, xy, yy, x0, y0;
  double pageWidth, pageHeight;  // points
  // Raster targets.
  void* bits;
  LONG stride;
  WORD bitsPerPixel;
  BOOL topDown;
} PLATFORM_DC_TARGET;

#ifdef __cplusplus
extern "C" {
#endif

// Objects.
PLATFORM_API HGDIOBJ GetStockObject(int index);
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
PLATFORM_API int GetObjectW(HGDIOBJ object, int size, LPVOID out);
PLATFORM_API DWORD GetObjectType(HGDIOBJ object);
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PLATFORM_API HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// Bitmaps.
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
PLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
PLATFORM_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                      HANDLE section, DWORD offset);
PLATFORM_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
                           UINT usage);
PLATFORM_API UINT GetDIBColorTable(HDC dc, UINT start, UINT count, RGBQUAD* colors);
PLATFORM_API UINT SetDIBColorTable(HDC dc, UINT start, UINT count, const RGBQUAD* colors);

// Device contexts.
PLATFORM_API HDC GetDC(HWND window);
PLATFORM_API int ReleaseDC(HWND window, HDC dc);
PLATFORM_API HDC CreateCompatibleDC(HDC dc);
PLATFORM_API BOOL DeleteDC(HDC dc);
PLATFORM_API int GetDeviceCaps(HDC dc, int index);
PLATFORM_API int SetStretchBltMode(HDC dc, int mode);
PLATFORM_API int GetStretchBltMode(HDC dc);
PLATFORM_API BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);
PLATFORM_API BOOL GetBrushOrgEx(HDC dc, POINT* origin);
PLATFORM_API COLORREF SetTextColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetTextColor(HDC dc);
PLATFORM_API COLORREF SetBkColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetBkColor(HDC dc);

// Fonts and text. Text extents ignore the escapement (they are the
// upright cell); TextOutW's point is the upper left corner of the upright
// cell and the text turns counter-clockwise about it.
PLATFORM_API HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                               DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                               DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
PLATFORM_API int SetBkMode(HDC dc, int mode);
PLATFORM_API int GetBkMode(HDC dc);
PLATFORM_API BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
PLATFORM_API int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
PLATFORM_API BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);

// Printer DCs and documents.
PLATFORM_API HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode);
PLATFORM_API int StartDocW(HDC dc, const DOCINFOW* info);
PLATFORM_API int StartPage(HDC dc);
PLATFORM_API int EndPage(HDC dc);
PLATFORM_API int EndDoc(HDC dc);
PLATFORM_API int AbortDoc(HDC dc);

// The drawing target of a DC (above); false with ERROR_INVALID_HANDLE for a
// bad DC.
PLATFORM_API BOOL Platform_GetDcTarget(HDC dc, PLATFORM_DC_TARGET* target);
// A cairo context (cairo_t*) that draws into any DC in its device pixels,
// clipped to `bounds` (null: the whole surface). Printer DCs give their page
// (vector, state saved); raster DCs a 32-bit image of the bounds that
// Platform_EndDcCairo writes back into the bitmap (pixels the drawing left
// alone keep their exact values). Draw nothing else on the DC in between.
// Null with the last error set when the DC has no page or no bitmap.
PLATFORM_API void* Platform_BeginDcCairo(HDC dc, const RECT* bounds);
PLATFORM_API BOOL Platform_EndDcCairo(HDC dc, void* cairo);
// The colour table a new section of `bitsPerPixel` 1, 4 or 8 starts with
// (2^bitsPerPixel entries written to `out`); other depths write nothing.
PLATFORM_API void Platform_DefaultPalette(UINT bitsPerPixel, RGBQUAD* out);

// Brushes and fills.
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
PLATFORM_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Transfers.
PLATFORM_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop);
PLATFORM_API BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw,
                             int sh, DWORD rop);
PLATFORM_API BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int sw,
                             int sh, BLENDFUNCTION blend);
PLATFORM_API int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int sx, int sy,
                                   UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info,
                                   UINT usage);
PLATFORM_API int StretchDIBits(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                               const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);

#ifdef __cplusplus
}

static_assert(sizeof(BITMAP) == 32 && offsetof(BITMAP, bmBits) == 24, "BITMAP layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biClrUsed) == 32,
              "BITMAPINFOHEADER layout");
static_assert(sizeof(RGBQUAD) == 4 && sizeof(BLENDFUNCTION) == 4, "RGBQUAD, BLENDFUNCTION layout");
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfFaceName) == 28, "LOGFONTW layout");
static_assert(sizeof(void*) != 8 || (sizeof(DOCINFOW) == 40 && offsetof(DOCINFOW, fwType) == 32), "DOCINFOW layout");
static_assert(offsetof(BITMAPINFO, bmiColors) == 40, "BITMAPINFO layout");
static_assert(offsetof(DIBSECTION, dsBmih) == 32 && offsetof(DIBSECTION, dshSection) == 88 &&
                  sizeof(DIBSECTION) == 104,
              "DIBSECTION layout");
#endif
