#!/usr/bin/python3
# Seeds for tiff_fuzz: small pages in every compression the Debian libtiff
# decodes (the rare ones too: ZSTD, LZMA, WebP, JBIG), in the layouts each
# reader takes (strips, tiles, separate planes, grey or colour with alpha for
# the RGBA reader). Made by Pillow and tiffcp at run time, never stored.
# Usage: /usr/bin/python3 fuzz/tiff_seeds.py OUTPUT_FOLDER
import os
import subprocess
import sys
import tempfile

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
W, H = 24, 17
rgb = Image.new('RGB', (W, H))
rgb.putdata([((x * 11) % 256, (y * 15) % 256, (x * y) % 256) for y in range(H) for x in range(W)])
sources = {
    'rgb': rgb,
    'rgba': rgb.convert('RGBA'),
    'grey': rgb.convert('L'),
    'la': rgb.convert('LA'),
    'bw': rgb.convert('L').convert('1'),
    'pal': rgb.convert('P', palette=Image.Palette.ADAPTIVE, colors=16),
    # Colour as YCbCr, which the RGBA reader converts unless JPEG does.
    'ycc': rgb.convert('YCbCr'),
}
compressions = ['none', 'lzw', 'zip', 'packbits', 'jpeg', 'zstd', 'lzma', 'webp', 'jbig', 'g3', 'g4']
layouts = {'strips': ['-r', '5'], 'tiles': ['-t', '-w', '16', '-l', '16'], 'planes': ['-p', 'separate']}

with tempfile.TemporaryDirectory() as work:
    for name, image in sources.items():
        source = os.path.join(work, name + '.tif')
        image.save(source)
        for compression in compressions:
            for layout, args in layouts.items():
                target = os.path.join(out, '%s_%s_%s.tif' % (name, compression, layout))
                # Not every compression takes every page: those tiffcp refuses are left out.
                done = subprocess.run(['tiffcp', '-c', compression, *args, source, target],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if done.returncode != 0 and os.path.exists(target):
                    os.remove(target)
