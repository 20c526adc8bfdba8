#!/usr/bin/env python3
"""Turns the hand-drawn fileopen.xpm into the 16-colour Windows bitmap that the
library embeds as image 131: python3 xpm2bmp.py fileopen.xpm fileopen.bmp"""
import struct
import sys

source, target = sys.argv[1], sys.argv[2]
rows = [l.strip().rstrip(',').strip('"') for l in open(source) if l.startswith('"')]
width, height, colours = (int(v) for v in rows[0].split()[:3])
index, palette = {}, []
for row in rows[1:1 + colours]:
    index[row[0]] = len(palette)
    palette.append(int(row.split('c ')[1].strip()[1:], 16))
pixels = rows[1 + colours:1 + colours + height]
assert len(palette) <= 16 and all(len(r) == width for r in pixels)
palette += [0] * (16 - len(palette))
stride = ((width * 4 + 31) // 32) * 4
data = b''
for row in reversed(pixels):  # bitmaps store the bottom row first
    line = bytearray(stride)
    for x, ch in enumerate(row):
        line[x // 2] |= index[ch] << (4 if x % 2 == 0 else 0)
    data += bytes(line)
colour_table = b''.join(struct.pack('<BBBB', c & 255, (c >> 8) & 255, c >> 16, 0) for c in palette)
offset = 14 + 40 + len(colour_table)
info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
head = struct.pack('<2sIHHI', b'BM', offset + len(data), 0, 0, offset)
open(target, 'wb').write(head + info + colour_table + data)
