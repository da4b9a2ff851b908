#!/usr/bin/env python3
"""Draws the program's icon and writes every raster and vector copy of it.

The icon is a 32-unit square: a dark rounded tile, two rings around the centre
(a radar's sweep circles), a dot at the centre (this host) and a short line to
the upper right (the sweep). Every output is drawn from the one description in
SHAPES below, so the SVG and the PNGs cannot drift apart.

Rasterising: each pixel is split into a grid of sub-pixel samples; at each
sample the shapes are composited in order (source-over, straight colours), and
the pixel is the premultiplied average of its samples. Shapes are tested by
exact distance (rounded box, ring, capsule, disc), so the only error is the
grid's: an edge pixel's coverage is off by at most one sample, 1/64 at 32 px
and 1/16 at the larger sizes, where an edge pixel is a far smaller part of the
design.

Run it by hand after changing the design; the outputs are committed and the
build never runs it. Python 3 standard library only.

    python3 tools/make_icons.py
"""

from __future__ import annotations

import math
import struct
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CANVAS = 32.0  # design units; every coordinate below is in these

TILE_COLOUR = "#121212"
TILE_RADIUS = 7.0
RING_COLOUR = "#60a5fa"
RING_WIDTH = 1.5
OUTER_RING = (11.0, 0.35)  # radius, opacity
INNER_RING = (7.0, 0.60)
DOT_RADIUS = 2.5
SWEEP_COLOUR = "#3b82f6"
SWEEP_END = (26.0, 8.0)
CENTRE = (16.0, 16.0)

# Sub-pixel grid per axis: finer for small sizes, where one pixel spans more
# of the design and an edge's coverage matters most.
SAMPLES_PER_AXIS = {32: 8, 128: 4, 256: 4}

WINDOW_ICON_SIZE = 32
WINDOW_ICON_BYTES = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4


def hex_rgb(text: str) -> tuple[int, int, int]:
    return int(text[1:3], 16), int(text[3:5], 16), int(text[5:7], 16)


def in_tile(x: float, y: float) -> bool:
    # Rounded box: distance to the inner rectangle shrunk by the corner radius.
    half = CANVAS / 2 - TILE_RADIUS
    qx = max(abs(x - CANVAS / 2) - half, 0.0)
    qy = max(abs(y - CANVAS / 2) - half, 0.0)
    return qx * qx + qy * qy <= TILE_RADIUS * TILE_RADIUS


def on_ring(x: float, y: float, radius: float) -> bool:
    return abs(math.hypot(x - CENTRE[0], y - CENTRE[1]) - radius) <= RING_WIDTH / 2


def in_dot(x: float, y: float) -> bool:
    return math.hypot(x - CENTRE[0], y - CENTRE[1]) <= DOT_RADIUS


def on_sweep(x: float, y: float) -> bool:
    # Capsule: distance to the segment, which gives the round caps for free.
    ax, ay = CENTRE
    bx, by = SWEEP_END
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= RING_WIDTH / 2


# Paint order, bottom first: (hit test, colour, opacity).
SHAPES = [
    (in_tile, hex_rgb(TILE_COLOUR), 1.0),
    (lambda x, y: on_ring(x, y, OUTER_RING[0]), hex_rgb(RING_COLOUR), OUTER_RING[1]),
    (lambda x, y: on_ring(x, y, INNER_RING[0]), hex_rgb(RING_COLOUR), INNER_RING[1]),
    (in_dot, hex_rgb(RING_COLOUR), 1.0),
    (on_sweep, hex_rgb(SWEEP_COLOUR), 1.0),
]


def sample(x: float, y: float) -> tuple[float, float, float, float]:
    """Premultiplied colour (0..1) at one design point."""
    r = g = b = a = 0.0
    for hit, (sr, sg, sb), opacity in SHAPES:
        if not hit(x, y):
            continue
        keep = 1.0 - opacity
        r = sr / 255 * opacity + r * keep
        g = sg / 255 * opacity + g * keep
        b = sb / 255 * opacity + b * keep
        a = opacity + a * keep
    return r, g, b, a


def render(size: int) -> bytes:
    """Straight-alpha RGBA rows, top row first."""
    grid = SAMPLES_PER_AXIS[size]
    scale = CANVAS / size
    out = bytearray()
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(grid):
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) * scale
                    y = (py + (sy + 0.5) / grid) * scale
                    cr, cg, cb, ca = sample(x, y)
                    r += cr
                    g += cg
                    b += cb
                    a += ca
            n = grid * grid
            r, g, b, a = r / n, g / n, b / n, a / n
            if a <= 0.0:
                out += b"\0\0\0\0"
                continue
            out += bytes(
                min(255, round(channel / a * 255)) for channel in (r, g, b)
            ) + bytes([round(a * 255)])
    return bytes(out)


def png(size: int, rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = size * 4
    # Filter type 0 (none) before every row.
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def svg() -> str:
    cx, cy = (f"{v:g}" for v in CENTRE)
    ex, ey = (f"{v:g}" for v in SWEEP_END)
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32" width="32" height="32">\n'
        f'  <rect width="32" height="32" rx="{TILE_RADIUS:g}" fill="{TILE_COLOUR}"/>\n'
        f'  <circle cx="{cx}" cy="{cy}" r="{OUTER_RING[0]:g}" fill="none" stroke="{RING_COLOUR}" '
        f'stroke-width="{RING_WIDTH:g}" opacity="{OUTER_RING[1]:g}"/>\n'
        f'  <circle cx="{cx}" cy="{cy}" r="{INNER_RING[0]:g}" fill="none" stroke="{RING_COLOUR}" '
        f'stroke-width="{RING_WIDTH:g}" opacity="{INNER_RING[1]:g}"/>\n'
        f'  <circle cx="{cx}" cy="{cy}" r="{DOT_RADIUS:g}" fill="{RING_COLOUR}"/>\n'
        f'  <line x1="{cx}" y1="{cy}" x2="{ex}" y2="{ey}" stroke="{SWEEP_COLOUR}" '
        f'stroke-width="{RING_WIDTH:g}" stroke-linecap="round"/>\n'
        "</svg>\n"
    )


def main() -> None:
    rasters = {size: render(size) for size in SAMPLES_PER_AXIS}
    icons = REPO / "icons"
    static = REPO / "ui" / "static"
    icons.mkdir(exist_ok=True)
    static.mkdir(parents=True, exist_ok=True)

    outputs: dict[Path, bytes] = {
        icons / "32x32.png": png(32, rasters[32]),
        icons / "128x128.png": png(128, rasters[128]),
        icons / "128x128@2x.png": png(256, rasters[256]),
        icons / "icon.rgba": rasters[WINDOW_ICON_SIZE],
        static / "favicon-32.png": png(32, rasters[32]),
        static / "favicon.png": png(128, rasters[128]),
        static / "favicon.svg": svg().encode(),
        static / "app-icon.svg": svg().encode(),
    }
    assert len(outputs[icons / "icon.rgba"]) == WINDOW_ICON_BYTES
    for path, data in outputs.items():
        path.write_bytes(data)
        print(f"{path.relative_to(REPO)}: {len(data)} bytes")


if __name__ == "__main__":
    main()
