"""What the picture scripts share: a small anti-aliased canvas written as an
RGBA PNG, shapes that tell whether a point is inside them, and the common
colours. Coordinates are points from the top left, one pixel per point.
"""
import math
import os
import struct
import sys
import zlib

SAMPLES = 4  # per axis, for smooth edges


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, inside, colour, box=None):
        """Paints `colour` (r, g, b, a in 0-1) over every point where
        inside(x, y) holds, x and y in points from the top left."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        step = 1.0 / SAMPLES
        offsets = [(i + 0.5) * step for i in range(SAMPLES)]
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if inside(px + ox, py + oy):
                            hits += 1
                if hits:
                    self.blend(px, py, colour, hits / (SAMPLES * SAMPLES))

    def blend(self, x, y, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        dst = self.px[y * self.w + x]
        out_a = a + dst[3] * (1 - a)
        if out_a <= 0:
            return
        for i, c in enumerate((r, g, b)):
            dst[i] = (c * a + dst[i] * dst[3] * (1 - a)) / out_a
        dst[3] = out_a

    def png(self):
        rows = bytearray()
        for y in range(self.h):
            rows.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                rows.extend(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


# ---- shapes: each returns (inside, box) ----

def circle(cx, cy, r):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    inner = r - width
    return ((lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r),
            (cx - r, cy - r, cx + r, cy + r))


def rounded(x0, y0, x1, y1, radius):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        dx = max(x0 + radius - x, 0, x - (x1 - radius))
        dy = max(y0 + radius - y, 0, y - (y1 - radius))
        return dx * dx + dy * dy <= radius * radius
    return inside, (x0, y0, x1, y1)


def rounded_outline(x0, y0, x1, y1, radius, width):
    outer, box = rounded(x0, y0, x1, y1, radius)
    inner, _ = rounded(x0 + width, y0 + width, x1 - width, y1 - width, max(0.0, radius - width))
    return (lambda x, y: outer(x, y) and not inner(x, y)), box


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return inside, (min(xs), min(ys), max(xs), max(ys))


def segment(ax, ay, bx, by, width):
    """A stroke from a to b with round ends."""
    half = width / 2.0
    length2 = (bx - ax) ** 2 + (by - ay) ** 2

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / length2))
        px, py = ax + t * (bx - ax), ay + t * (by - ay)
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside, (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half)


def paint(canvas, shape, colour):
    inside, box = shape
    canvas.fill(inside, colour, box)


WHITE = (1, 1, 1, 1)
RED = (0.86, 0.13, 0.13, 1)
GREEN = (0.16, 0.62, 0.25, 1)
GREY = (0.55, 0.55, 0.55, 1)
DARK = (0.22, 0.24, 0.27, 1)
BLUE = (0.16, 0.42, 0.82, 1)
YELLOW = (1.0, 0.84, 0.2, 1)


def write_all(pictures, folder):
    """Writes {name: draw} into the folder given as the program's argument,
    else `folder` (from the top of the tree)."""
    out = sys.argv[1] if len(sys.argv) > 1 else folder
    os.makedirs(out, exist_ok=True)
    for name, draw in sorted(pictures.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().png())
    print("%d pictures in %s" % (len(pictures), out))
