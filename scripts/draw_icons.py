#!/usr/bin/env python3
"""Draws the two application icons (theme blue, an inset darker rounded square, "LM" in bold
white) as RGB PNG files. Run by hand when the icon changes; the PNGs are committed.

usage: draw_icons.py FRONTEND_DIR
"""
import struct
import sys
import zlib

BLUE = (0x4F, 0x6E, 0xF7)
DARK = (0x29, 0x49, 0xD9)
WHITE = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for smooth edges


def letter_shapes():
    """Bold "L" and "M" as rectangles and quadrilaterals on a 0..1 square."""
    stroke = 0.085
    top, bottom = 0.34, 0.66
    shapes = []
    # L
    lx = 0.275
    shapes.append(("rect", lx, top, lx + stroke, bottom))
    shapes.append(("rect", lx, bottom - stroke, lx + 0.17, bottom))
    # M: two stems and two diagonals meeting in the middle
    mx0, mx1 = 0.485, 0.725
    mid = (mx0 + mx1) / 2
    shapes.append(("rect", mx0, top, mx0 + stroke, bottom))
    shapes.append(("rect", mx1 - stroke, top, mx1, bottom))
    vy = top + 0.2
    shapes.append(("quad", [(mx0, top), (mx0 + stroke, top), (mid + stroke / 2, vy), (mid - stroke / 2, vy)]))
    shapes.append(("quad", [(mx1 - stroke, top), (mx1, top), (mid + stroke / 2, vy), (mid - stroke / 2, vy)]))
    shapes.append(("rect", mid - stroke / 2, vy - stroke, mid + stroke / 2, vy))
    return shapes


def inside_quad(pts, x, y):
    sign = 0
    for i in range(4):
        (x1, y1), (x2, y2) = pts[i], pts[(i + 1) % 4]
        cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)
        if cross != 0:
            s = 1 if cross > 0 else -1
            if sign and s != sign:
                return False
            sign = s
    return True


def colour_at(x, y, shapes):
    inset, radius = 1 / 8, 0.12
    lo, hi = inset, 1 - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return BLUE
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    if (x - cx) ** 2 + (y - cy) ** 2 > radius ** 2:
        return BLUE
    for shape in shapes:
        if shape[0] == "rect" and shape[1] <= x <= shape[3] and shape[2] <= y <= shape[4]:
            return WHITE
        if shape[0] == "quad" and inside_quad(shape[1], x, y):
            return WHITE
    return DARK


def png(size):
    shapes = letter_shapes()
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size, shapes)
                    for k in range(3):
                        acc[k] += c[k]
            row += bytes(round(a / SAMPLES ** 2) for a in acc)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "frontend"
    for size in (192, 512):
        with open("%s/icon-%d.png" % (folder, size), "wb") as f:
            f.write(png(size))
