// TIFF suites: pages made by Pillow, ImageMagick, tiffcp and (for the layouts
// those tools do not write) a small TIFF writer in python, each beside
// Pillow's own decode as RGBA, turned as its Orientation tag says.
#pragma once
#include "codec_fixture.h"

#include "vessa/codecs/tiff.h"

namespace codectest {

// raw_tiff(name, w, h, bps, spp, photometric, data, tags): one uncompressed
// strip, little-endian; tags: {tag: (type, [values])}, type 3 SHORT, 4 LONG,
// 5 RATIONAL with (numerator, denominator) values.
inline const char* kRawTiff = R"PY(
import struct
def raw_tiff(name, w, h, bps, spp, photo, data, tags=None):
    tags = tags or {}
    t = {256: (4, [w]), 257: (4, [h]), 258: (3, [bps] * spp), 259: (3, [1]), 262: (3, [photo]),
         273: (4, [0]), 277: (3, [spp]), 278: (4, [h]), 279: (4, [len(data)])}
    t.update(tags)
    def pack(typ, vals):
        if typ == 5:
            return b''.join(struct.pack('<II', a, b) for a, b in vals)
        return b''.join(struct.pack('<H' if typ == 3 else '<I', v) for v in vals)
    extra_at = 8 + 2 + 12 * len(t) + 4
    extra, where = b'', {}
    for tag in sorted(t):
        blob = pack(*t[tag])
        if len(blob) > 4:
            where[tag] = extra_at + len(extra)
            extra += blob
    if 273 not in tags:
        t[273] = (4, [extra_at + len(extra)])
    entries = b''
    for tag in sorted(t):
        typ, vals = t[tag]
        blob = pack(typ, vals)
        if len(blob) > 4:
            entries += struct.pack('<HHII', tag, typ, len(vals), where[tag])
        else:
            entries += struct.pack('<HHI', tag, typ, len(vals)) + blob.ljust(4, b'\0')
    out = b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', len(t)) + entries + struct.pack('<I', 0) + extra + data
    open(name, 'wb').write(out)

# page_chain(name, n, page): n pages of one grey row, each directory followed by
# its pixels; page(i) gives page i's width and pixel bytes.
def page_chain(name, n, page):
    out = bytearray(b'II*\0' + struct.pack('<I', 8))
    size = 2 + 9 * 12 + 4
    for i in range(n):
        start = len(out)
        width, pixels = page(i)
        pixels += b'\0' * (len(pixels) & 1)
        entries = [(256, 4, width), (257, 4, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, start + size),
                   (277, 3, 1), (278, 4, 1), (279, 4, width)]
        ifd = struct.pack('<H', len(entries))
        for tag, typ, val in entries:
            ifd += struct.pack('<HHI', tag, typ, 1) + (struct.pack('<HH', val, 0) if typ == 3 else struct.pack('<I', val))
        nxt = start + size + len(pixels) if i < n - 1 else 0
        out += ifd + struct.pack('<I', nxt) + pixels
    open(name, 'wb').write(out)

# tiled_tiff(name, w, h, bps, spp, photo, tiles, tw, th, tags): uncompressed
# tiles (a list of their bytes), then the directory.
def tiled_tiff(name, w, h, bps, spp, photo, tiles, tw, th, tags=None):
    offsets = [8]
    for tile in tiles[:-1]:
        offsets.append(offsets[-1] + len(tile))
    t = {256: (4, [w]), 257: (4, [h]), 258: (3, [bps] * spp), 259: (3, [1]), 262: (3, [photo]), 277: (3, [spp]),
         322: (4, [tw]), 323: (4, [th]), 324: (4, offsets), 325: (4, [len(x) for x in tiles])}
    t.update(tags or {})
    ifd = offsets[-1] + len(tiles[-1])
    at = ifd + 2 + 12 * len(t) + 4
    entries, values = b'', b''
    for tag in sorted(t):
        typ, vals = t[tag]
        packed = b''.join(struct.pack('<H' if typ == 3 else '<I', v) for v in vals)
        if len(packed) > 4:
            entries += struct.pack('<HHII', tag, typ, len(vals), at + len(values))
            values += packed
        else:
            entries += struct.pack('<HHI', tag, typ, len(vals)) + packed.ljust(4, b'\0')
    open(name, 'wb').write(b'II*\0' + struct.pack('<I', ifd) + b''.join(tiles) + struct.pack('<H', len(t)) + entries +
                           b'\0' * 4 + values)
)PY";

// first_strile(name): the first strip or tile of a file and its JPEG tables.
// shared(name, w, h, bps, photo, compression, blob, ...): a page of w x h
// whose striles all name the one blob placed after the header; `extra` adds
// or replaces tags.
inline const char* kStrileTiff = R"PY(
import struct
from PIL import Image
def first_strile(name):
    im = Image.open(name)
    tags = im.tag_v2
    offsets, counts = (tags[324], tags[325]) if 324 in tags else (tags[273], tags[279])
    data = open(name, 'rb').read()
    return data[offsets[0]:offsets[0] + counts[0]], tags.get(347)

def shared(name, w, h, bps, photo, compression, blob, tile=None, rows=None, tables=None, extra_tags=None):
    if tile:
        n = -(-w // tile) * -(-h // tile)
        layout = {322: (4, [tile]), 323: (4, [tile]), 324: (4, [8] * n), 325: (4, [len(blob)] * n)}
    else:
        n = -(-h // rows)
        layout = {273: (4, [8] * n), 278: (4, [rows]), 279: (4, [len(blob)] * n)}
    t = {256: (4, [w]), 257: (4, [h]), 258: (3, [bps]), 259: (3, [compression]), 262: (3, [photo]), 277: (3, [1])}
    t.update(layout)
    if tables:
        t[347] = (7, list(tables))
    t.update(extra_tags or {})
    ifd = 8 + len(blob) + (len(blob) & 1)
    extra_at = ifd + 2 + 12 * len(t) + 4
    entries, extra = b'', b''
    for tag in sorted(t):
        typ, vals = t[tag]
        packed = b''.join(struct.pack({3: '<H', 4: '<I', 7: '<B'}[typ], v) for v in vals)
        if len(packed) > 4:
            entries += struct.pack('<HHII', tag, typ, len(vals), extra_at + len(extra))
            extra += packed + b'\0' * (len(packed) & 1)
        else:
            entries += struct.pack('<HHI', tag, typ, len(vals)) + packed.ljust(4, b'\0')
    out = b'II*\0' + struct.pack('<I', ifd) + blob + b'\0' * (len(blob) & 1)
    out += struct.pack('<H', len(t)) + entries + struct.pack('<I', 0) + extra
    open(name, 'wb').write(out)
)PY";

inline const char* kMakeTiffs = R"PY(
import subprocess, struct
from PIL import Image, ImageOps
def run(*args):
    subprocess.check_call(list(args))
TURN = {2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180, 4: Image.Transpose.FLIP_TOP_BOTTOM,
        5: Image.Transpose.TRANSPOSE, 6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
        8: Image.Transpose.ROTATE_90}
def ref(name):
    open(name + '.rgba', 'wb').write(Image.open(name + '.tif').convert('RGBA').tobytes())

W, H = 37, 23
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 7 + y * 3) % 256, (x * 11 + 50) % 256, (y * 13 + x) % 256) for y in range(H) for x in range(W)])
rgb.save('rgb_none.tif')
rgb.save('rgb_lzw.tif', compression='tiff_lzw')
rgb.save('rgb_packbits.tif', compression='packbits')
run('tiffcp', '-c', 'zip', 'rgb_none.tif', 'rgb_deflate.tif')
run('tiffcp', '-c', 'jpeg', 'rgb_none.tif', 'rgb_jpeg.tif')
run('tiffcp', '-t', '-w', '16', '-l', '16', '-c', 'lzw', 'rgb_none.tif', 'tiled.tif')
run('tiffcp', '-r', '3', '-c', 'packbits', 'rgb_none.tif', 'strips3.tif')
run('tiffcp', '-p', 'separate', '-c', 'lzw', 'rgb_none.tif', 'planar.tif')
rgb.convert('L').save('grey.tif')
run('tiffcp', '-t', '-w', '16', '-l', '16', '-c', 'zip', 'grey.tif', 'tiled_grey.tif')
rgb.save('rgb.png')
run('/usr/bin/convert', 'rgb.png', '-colors', '100', '-type', 'Palette', '-compress', 'none', 'pal.tif')
rgb.convert('L').convert('1').save('bw.tif')
run('tiffcp', '-t', '-w', '16', '-l', '16', 'bw.tif', 'tiled_bw.tif')
run('tiffcp', '-c', 'g4', 'bw.tif', 'g4.tif')
rgba = rgb.convert('RGBA'); rgba.putalpha(Image.linear_gradient('L').resize((W, H))); rgba.save('rgba.tif')
la = rgba.convert('LA'); la.save('la.tif')
for name in ['rgb_none', 'rgb_lzw', 'rgb_packbits', 'rgb_deflate', 'rgb_jpeg', 'tiled', 'strips3', 'planar', 'grey',
             'tiled_grey', 'pal', 'bw', 'tiled_bw', 'g4', 'rgba', 'la']:
    ref(name)

raw_tiff('minwhite.tif', 16, 3, 1, 1, 0, bytes([0x0F, 0xA5, 0xFF, 0x00, 0x81, 0x3C]))
ref('minwhite')
cmap = [i * 4369 for i in range(16)] + [65535 - i * 4369 for i in range(16)] + [(i * 7 % 16) * 4369 for i in range(16)]
raw_tiff('pal4.tif', 8, 4, 4, 1, 3, bytes((x * 2 + y) % 16 << 4 | (x * 2 + 1 + y) % 16 for y in range(4) for x in range(4)),
         {320: (3, cmap)})
ref('pal4')

px = bytes(v for y in range(4) for x in range(6) for v in (x * 40, y * 60, 200 - x * 30))
for o in range(1, 9):
    raw_tiff('orient%d.tif' % o, 6, 4, 8, 3, 2, px, {274: (3, [o]), 282: (5, [(72, 1)]), 283: (5, [(50, 1)]), 296: (3, [2])})
    # Pillow's own decode turns some orientations already: the reference is
    # the stored grid turned as the tag defines.
    im = Image.frombytes('RGB', (6, 4), px).convert('RGBA')
    open('orient%d.rgba' % o, 'wb').write((im.transpose(TURN[o]) if o in TURN else im).tobytes())
raw_tiff('cm.tif', 2, 2, 8, 1, 1, bytes(4), {282: (5, [(100, 1)]), 283: (5, [(50, 1)]), 296: (3, [3])})
raw_tiff('inch.tif', 2, 2, 8, 1, 1, bytes(4), {282: (5, [(3004, 10)]), 283: (5, [(3006, 10)]), 296: (3, [2])})
raw_tiff('nounit.tif', 2, 2, 8, 1, 1, bytes(4), {282: (5, [(72, 1)]), 283: (5, [(72, 1)]), 296: (3, [1])})

def sixteen(name, w, h, spp, photo, extra=None):
    vals = [(x * 1777 + y * 911 + c * 20011) % 65536 for y in range(h) for x in range(w) for c in range(spp)]
    vals[0], vals[1] = 65535, 256
    raw_tiff(name + '.tif', w, h, 16, spp, photo, b''.join(struct.pack('<H', v) for v in vals), extra)
    open(name + '.raw', 'w').write(' '.join(map(str, vals)))
sixteen('grey16', 19, 7, 1, 1)
sixteen('rgb16', 19, 7, 3, 2)
sixteen('rgba16', 19, 7, 4, 2, {338: (3, [2])})
run('tiffcp', '-t', '-w', '16', '-l', '16', 'rgb16.tif', 'rgb16_tiled.tif')

Image.new('CMYK', (8, 8), (10, 20, 30, 40)).save('cmyk.tif')
raw_tiff('bits12.tif', 4, 2, 12, 1, 1, bytes(12))
raw_tiff('pal_rgb.tif', 4, 2, 8, 3, 3, bytes(24), {320: (3, list(range(768)))})
raw_tiff('bits32.tif', 4, 2, 32, 1, 1, bytes(32))
raw_tiff('spp5.tif', 4, 2, 8, 5, 1, bytes(40))
raw_tiff('farstrip.tif', 4, 1, 8, 1, 1, bytes(4), {273: (4, [0x7FFFFFF0])})

for i in range(3):
    im = Image.new('RGB', (20 + i, 10))
    im.putdata([((x * 13 + i * 70) % 256, (y * 25) % 256, (x * y + i) % 256) for y in range(10) for x in range(20 + i)])
    im.save('m%d.png' % i)
run('/usr/bin/convert', 'm0.png', 'm1.png', 'm2.png', '-type', 'TrueColor', '-compress', 'lzw', 'multi.tif')
multi = Image.open('multi.tif')
for i in range(3):
    multi.seek(i)
    open('multi%d.rgba' % i, 'wb').write(multi.convert('RGBA').tobytes())

wide = Image.new('RGB', (1000, 400))
wide.putdata([((x * 7 + y) % 256, (x ^ y) % 256, (x * y) % 256) for y in range(400) for x in range(1000)])
wide.save('wide.tif')
open('wide.rgba', 'wb').write(wide.convert('RGBA').tobytes())
run('tiffcp', '-t', '-w', '64', '-l', '64', 'wide.tif', 'wide_tiled.tif')
wide.save('wide.png')
run('/usr/bin/convert', 'wide.png', '-colors', '64', '-type', 'Palette', 'wide_pal.tif')
open('wide_pal.rgba', 'wb').write(Image.open('wide_pal.tif').convert('RGBA').tobytes())

# Every page kind in 16 x 16 tiles: 37 x 23 leaves clipped tiles at the right
# and the bottom, and most of these tiles are not a multiple of 1 KiB long.
for src in ['grey', 'la', 'rgb_none', 'rgba', 'pal', 'bw']:
    for comp in ['none', 'lzw', 'zip']:
        run('tiffcp', '-t', '-w', '16', '-l', '16', '-c', comp, src + '.tif', 't16_%s_%s.tif' % (src, comp))
        ref('t16_%s_%s' % (src, comp))
    if src in ('la', 'rgb_none', 'rgba'):
        run('tiffcp', '-t', '-w', '16', '-l', '16', '-p', 'separate', src + '.tif', 't16_%s_planes.tif' % src)
        # The same planes in strips, which libtiff's RGBA reader reads whole.
        run('tiffcp', '-p', 'separate', src + '.tif', 's_%s_planes.tif' % src)
ref('t16_rgb_none_planes')

# Many small pages, told apart by their width and their one grey value.
page_chain('pages.tif', 20000, lambda i: (1 + i % 3, bytes([i % 251]) * (1 + i % 3)))
)PY";

// Each reader of a page's pixels, over a file's bytes: the one-shot load and
// thumbnail, and the handle's page and thumbnail; thumbnails fit w x h.
struct PageReader {
  const char* what;
  void (*read)(const std::vector<uint8_t>& file, BITMAP_* target, int32_t w, int32_t h);
};

inline const PageReader kPageReaders[] = {
    {"load",
     [](const std::vector<uint8_t>& file, BITMAP_* target, int32_t, int32_t) {
       Buf s(file);
       Tiff_LoadPageStream(target, &s, 0, nullptr);
     }},
    {"thumbnail",
     [](const std::vector<uint8_t>& file, BITMAP_* target, int32_t w, int32_t h) {
       Buf s(file);
       Tiff_ThumbnailStream(target, &s, 0, nullptr, w, h, ResizeFit, 1);
     }},
    {"handle page",
     [](const std::vector<uint8_t>& file, BITMAP_* target, int32_t, int32_t) {
       Buf s(file);
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPage(&t, 0, target);
       Tiff_Destroy(&t);
     }},
    {"handle thumbnail",
     [](const std::vector<uint8_t>& file, BITMAP_* target, int32_t w, int32_t h) {
       Buf s(file);
       TIFFFILE_ t;
       Tiff_Init(&t);
       if (Tiff_Open(&t, &s, "r")) Tiff_ReadPageThumbnail(&t, 0, target, w, h, ResizeFit, 1);
       Tiff_Destroy(&t);
     }},
};

class TiffTest : public PicturesTest<TiffTest> {
 public:
  static constexpr const char* kName = "tiff";
  static constexpr bool kLink = true;
  static std::string script() { return std::string(kRawTiff) + kMakeTiffs; }
};

}  // namespace codectest
