#!/usr/bin/env python3
"""Puts the session's pictures side by side in one PNG: contact-sheet.py OUT.png COLUMNS IN.png...

The pictures are the host's own (8-bit RGBA PNGs, one size); only the standard library is used."""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 6, f"{path}: not 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 1: line[x] = (line[x] + a) & 255
            elif kind == 2: line[x] = (line[x] + b) & 255
            elif kind == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out, columns, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    pictures = [read_png(f) for f in files]
    w, h = pictures[0][0], pictures[0][1]
    gap = 4
    lines = (len(pictures) + columns - 1) // columns
    width, height = columns * w + (columns + 1) * gap, lines * h + (lines + 1) * gap
    white = b"\xff\xff\xff\xff"
    sheet = [bytearray(white * width) for _ in range(height)]
    for n, (pw, ph, rows) in enumerate(pictures):
        assert (pw, ph) == (w, h), "the pictures differ in size"
        x0, y0 = gap + (n % columns) * (w + gap), gap + (n // columns) * (h + gap)
        for y, row in enumerate(rows):
            sheet[y0 + y][x0 * 4:(x0 + w) * 4] = row
    write_png(out, width, height, [bytes(r) for r in sheet])


if __name__ == "__main__":
    main()
