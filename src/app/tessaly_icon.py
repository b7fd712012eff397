#!/usr/bin/python3
"""Writes tessaly.ico, the Windows program's icon: the picture the Qt program draws at start-up
(app_icon.cpp), a rounded blue square with a white up arrow and the same arrow turned half round,
at 16, 20, 24, 32, 40, 48, 64 and 256 pixels. Run it again after a change of the picture:
    src/app/tessaly_icon.py src/app/tessaly.ico
"""
import struct
import sys
import zlib

BLUE = (0x2B, 0x6C, 0xB0)
WHITE = (0xFF, 0xFF, 0xFF)
# The up arrow on a 32-unit square; the down arrow is the same turned about the centre.
UP = [(10, 5), (16, 13), (12, 13), (12, 27), (8, 27), (8, 13), (4, 13)]
DOWN = [(32 - x, 32 - y) for x, y in UP]
SAMPLES = 4  # per pixel side, for smooth edges


def inside(polygon, x, y):
    result = False
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            result = not result
    return result


def in_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def pixel(size, px, py):
    """(r, g, b, a) of one pixel, averaged over SAMPLES x SAMPLES points."""
    radius = size * 0.18
    scale = 32.0 / size
    covered = white = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if not in_rounded_square(x, y, size, radius):
                continue
            covered += 1
            if inside(UP, x * scale, y * scale) or inside(DOWN, x * scale, y * scale):
                white += 1
    if covered == 0:
        return (0, 0, 0, 0)
    share = white / covered
    rgb = tuple(round(b + (w - b) * share) for b, w in zip(BLUE, WHITE))
    return rgb + (round(255 * covered / SAMPLES ** 2),)


def picture(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def dib(size, rows):
    """A 32-bit bottom-up DIB with its AND mask, as icons carry them."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main(path):
    sizes = [16, 20, 24, 32, 40, 48, 64, 256]
    images = [png(s, picture(s)) if s >= 256 else dib(s, picture(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tessaly.ico")
