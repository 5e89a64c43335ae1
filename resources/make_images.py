#!/usr/bin/env python3
"""Draws Velmora's pictures: the icon at the icon theme's sizes and the About window animation.

Standard library only, and the output depends on nothing but this file, so running it again
rewrites the same bytes: `python3 resources/make_images.py`.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------------------------
# Drawing on an indexed canvas. Shapes are given in a fixed design grid and sampled at pixel
# centres, so the same drawing renders crisply at any multiple of the grid without smoothing
# (smoothing would need colours the 16-entry palettes do not have).


class Canvas:
    def __init__(self, size, grid, background=0):
        self.size = size
        self.scale = size / grid
        self.pixels = [[background] * size for _ in range(size)]

    def _paint(self, inside, colour):
        for y in range(self.size):
            gy = (y + 0.5) / self.scale
            row = self.pixels[y]
            for x in range(self.size):
                if inside((x + 0.5) / self.scale, gy):
                    row[x] = colour

    def rect(self, left, top, right, bottom, colour):
        self._paint(lambda x, y: left <= x < right and top <= y < bottom, colour)

    def polygon(self, points, colour):
        def inside(x, y):
            # Even-odd rule by counting edge crossings of a ray to the right.
            hit = False
            j = len(points) - 1
            for i, (xi, yi) in enumerate(points):
                xj, yj = points[j]
                if (yi > y) != (yj > y) and x < xi + (y - yi) * (xj - xi) / (yj - yi):
                    hit = not hit
                j = i
            return hit

        self._paint(inside, colour)


# ---------------------------------------------------------------------------------------------
# The icon: a document dropping into an open folder, with a green arrow showing the way in.

ICON_GRID = 32
ICON_PALETTE = [
    (0, 0, 0),  # 0: transparent, see tRNS below
    (44, 34, 20),  # 1: outline
    (178, 116, 22),  # 2: folder inside, in shadow
    (226, 160, 40),  # 3: folder back
    (250, 204, 84),  # 4: folder front
    (255, 234, 150),  # 5: folder front rim
    (252, 252, 248),  # 6: paper
    (196, 204, 216),  # 7: paper fold
    (70, 104, 160),  # 8: writing on the paper
    (24, 150, 56),  # 9: arrow
    (12, 92, 32),  # 10: arrow outline
]
T, OUT, SHADOW, BACK, FRONT, RIM, PAPER, FOLD, INK, ARROW, ARROW_OUT = range(11)


def outlined_polygon(canvas, points, fill, outline, width=1.0):
    """Fills a polygon and rims it: the outline is the polygon, the fill a copy inset by width."""
    # Below the grid's own size a rim of one grid unit would fall between pixels: keep it one
    # pixel wide.
    width = max(width, 1 / canvas.scale)
    canvas.polygon(points, outline)
    n = len(points)
    # Twice the signed area tells the winding, and so which side of each edge is inside.
    area2 = sum(points[i - 1][0] * points[i][1] - points[i][0] * points[i - 1][1]
                for i in range(n))
    side = 1 if area2 > 0 else -1
    inner = []
    for i in range(n):
        # Each vertex moves to where its two edges meet once both are shifted inwards.
        lines = []
        for (ax, ay), (bx, by) in ((points[i - 1], points[i]), (points[i], points[(i + 1) % n])):
            dx, dy = bx - ax, by - ay
            length = (dx * dx + dy * dy) ** 0.5
            nx, ny = -dy / length * side, dx / length * side
            lines.append((ax + nx * width, ay + ny * width, dx, dy))
        (ax, ay, adx, ady), (bx, by, bdx, bdy) = lines
        t = ((bx - ax) * bdy - (by - ay) * bdx) / (adx * bdy - ady * bdx)
        inner.append((ax + adx * t, ay + ady * t))
    canvas.polygon(inner, fill)


def draw_icon(size):
    c = Canvas(size, ICON_GRID, T)
    # Folder back with its tab.
    outlined_polygon(c, [(2, 8), (12, 8), (14, 11), (30, 11), (30, 29), (2, 29)], BACK, OUT)
    c.rect(3, 12, 29, 14, SHADOW)
    # The document, half inside the folder.
    outlined_polygon(c, [(14, 2), (23, 2), (27, 6), (27, 22), (14, 22)], PAPER, OUT)
    c.polygon([(22, 3), (22, 7), (26, 7)], FOLD)
    for top in (9, 12, 15):
        c.rect(16, top, 25, top + 1, INK)
    # Folder front flap, leaning open over the document.
    outlined_polygon(c, [(5, 16), (31, 16), (28, 29), (2, 29)], FRONT, OUT)
    c.rect(4.6, 17, 29.8, 18, RIM)
    # Arrow pointing down into the folder.
    outlined_polygon(c, [(6, 1), (11, 1), (11, 8), (14, 8), (8.5, 15), (3, 8), (6, 8)],
                     ARROW, ARROW_OUT)
    return c.pixels


def draw_small_icon():
    """The 16-pixel icon, drawn on its own pixel grid: the large drawing sampled at 16 pixels puts
    the arrow against the top edge and loses its fill. The same picture, a pixel clear of every
    edge, with shapes a pixel or more wide."""
    c = Canvas(16, 16, T)
    outlined_polygon(c, [(1, 5), (6, 5), (7, 6), (15, 6), (15, 15), (1, 15)], BACK, OUT)
    outlined_polygon(c, [(7, 1), (12, 1), (14, 3), (14, 11), (7, 11)], PAPER, OUT)
    for top in (4, 6, 8):
        c.rect(8, top, 13, top + 1, INK)
    outlined_polygon(c, [(3, 9), (15, 9), (14, 15), (1, 15)], FRONT, OUT)
    outlined_polygon(c, [(3, 1), (6, 1), (6, 4), (8, 4), (4.5, 8), (1, 4), (3, 4)], ARROW,
                     ARROW_OUT)
    return c.pixels


# ---------------------------------------------------------------------------------------------
# The folder lists' icons: the icon's folder, open for the opened folder and the folders above
# it, closed for the folders below, so the folder a Sort will use shows at a glance. Shapes are
# given on a 16-unit grid and drawn at 16 and 32 pixels; rims and edges stay a pixel wide at both.


def draw_list_folder(size, opened):
    c = Canvas(size, size, T)
    k = size / 16
    px = 1 / k  # one pixel, in grid units

    def grid(points):
        return [(x * k, y * k) for x, y in points]

    def band(left, top, right, bottom, colour):
        c.rect(left * k, top * k, right * k, bottom * k, colour)

    # The back with its tab, and for an open folder its inside in shadow above a front that leans
    # out to the right.
    if opened:
        outlined_polygon(c, grid([(1, 2), (6, 2), (7.5, 4), (13, 4), (13, 14), (1, 14)]), BACK,
                         OUT)
        band(1 + px, 5, 13 - px, 8, SHADOW)
        outlined_polygon(c, grid([(4.5, 8), (15.5, 8), (12.5, 14), (1, 14)]), FRONT, OUT)
        band(4.5 + px, 8 + px, 15.5 - 2 * px, 8 + 2 * px, RIM)
    else:
        outlined_polygon(c, grid([(1, 2), (6, 2), (7.5, 4), (15, 4), (15, 14), (1, 14)]), BACK,
                         OUT)
        outlined_polygon(c, grid([(1, 5), (15, 5), (15, 14), (1, 14)]), FRONT, OUT)
        band(1 + px, 5 + px, 15 - px, 5 + 2 * px, RIM)
    return c.pixels


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def write_png4(path, pixels, palette, transparent):
    """Writes an indexed PNG of bit depth 4; `transparent` is the one see-through palette index."""
    height = len(pixels)
    width = len(pixels[0])
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter: the rows are tiny, and this keeps the bytes easy to check
        padded = row + [0] * (width % 2)
        for i in range(0, len(padded), 2):
            raw.append(padded[i] << 4 | padded[i + 1])
    ihdr = struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0)
    plte = b"".join(bytes(rgb) for rgb in palette)
    trns = bytes(0 if i == transparent else 255 for i in range(transparent + 1))
    data = (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"PLTE", plte)
            + png_chunk(b"tRNS", trns) + png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------
# The About window animation: a document hops in four steps from one folder to another, in the
# greens of the window's text on its black background.

GIF_SIZE = 100
GIF_PALETTE = [
    (0, 0, 0),  # 0: background, the window's own black
    (0, 64, 0),  # 1: outline
    (0, 96, 0),  # 2: folder inside, in shadow
    (0, 128, 0),  # 3: folder, the text colour
    (0, 176, 0),  # 4: folder front
    (96, 216, 96),  # 5: folder rim
    (216, 240, 216),  # 6: paper
    (150, 190, 150),  # 7: paper fold
    (0, 128, 0),  # 8: writing
] + [(0, 0, 0)] * 7  # the colour table of a GIF has a power-of-two size
G_BG, G_OUT, G_SHADOW, G_FOLDER, G_FRONT, G_RIM, G_PAPER, G_FOLD, G_INK = range(9)

# Where the document's top left corner is in each frame: rising out of the left folder, over
# the top, and down into the right one.
DOCUMENT_STEPS = [(12, 40), (30, 12), (52, 12), (70, 40)]


def draw_folder(c, left, top):
    outlined_polygon(c, [(left, top), (left + 12, top), (left + 15, top + 4), (left + 30, top + 4),
                         (left + 30, top + 32), (left, top + 32)], G_FOLDER, G_OUT)
    c.rect(left + 1, top + 5, left + 29, top + 8, G_SHADOW)


def draw_folder_front(c, left, top):
    outlined_polygon(c, [(left + 4, top + 14), (left + 32, top + 14), (left + 29, top + 32),
                         (left, top + 32)], G_FRONT, G_OUT)
    c.rect(left + 3.6, top + 15, left + 30.8, top + 16, G_RIM)


def draw_document(c, left, top):
    outlined_polygon(c, [(left, top), (left + 13, top), (left + 18, top + 5), (left + 18, top + 24),
                         (left, top + 24)], G_PAPER, G_OUT)
    c.polygon([(left + 12, top + 1), (left + 12, top + 6), (left + 17, top + 6)], G_FOLD)
    for line in (8, 12, 16, 20):
        c.rect(left + 3, top + line, left + 15, top + line + 1.5, G_INK)


def draw_frame(step):
    c = Canvas(GIF_SIZE, GIF_SIZE, G_BG)
    folders = [(4, 56), (64, 56)]
    for left, top in folders:
        draw_folder(c, left, top)
    draw_document(c, *DOCUMENT_STEPS[step])
    # Fronts last, so a document at either end sits inside its folder.
    for left, top in folders:
        draw_folder_front(c, left, top)
    return c.pixels


def lzw_encode(indices, min_code_size):
    """GIF's variable-width LZW, packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    bits = 0

    def emit(code, width):
        nonlocal acc, bits
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8

    def fresh():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = fresh()
    emit(clear, width)
    current = bytes([indices[0]])
    for index in indices[1:]:
        extended = current + bytes([index])
        if extended in table:
            current = extended
            continue
        emit(table[current], width)
        if next_code < 4096:
            table[extended] = next_code
            # The decoder learns each code one step later than this side, so both read and write
            # the next code one bit wider exactly when the code just taken needs that bit.
            if next_code == 1 << width and width < 12:
                width += 1
            next_code += 1
        else:
            emit(clear, width)
            table, next_code, width = fresh()
        current = bytes([index])
    emit(table[current], width)
    emit(end, width)
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255]
                    for i in range(0, len(data), 255)) + b"\x00"


def write_gif(path, frames, palette, delay_cs):
    size_bits = (len(palette) - 1).bit_length()  # 16 colours: 4 bits
    height = len(frames[0])
    width = len(frames[0][0])
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | 0x70 | (size_bits - 1), 0, 0)
    out += b"".join(bytes(rgb) for rgb in palette)
    # Loop count 0: play forever.
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    min_code_size = max(2, size_bits)
    for pixels in frames:
        # Each frame covers the whole picture, so how the one before it is disposed of does not
        # matter; 1 leaves it in place.
        out += b"\x21\xf9\x04" + struct.pack("<BHB", 1 << 2, delay_cs, 0) + b"\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        flat = [index for row in pixels for index in row]
        out += bytes([min_code_size]) + gif_blocks(lzw_encode(flat, min_code_size))
    out += b"\x3b"
    with open(path, "wb") as f:
        f.write(out)


# The sizes icon themes look for; the window icon is the 32-pixel one, velmora.png.
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]


# The folder lists' icons: 16 pixels, and 32 for a screen at 2x.
FOLDER_SIZES = [16, 32]


def icon_file_name(size):
    return "velmora.png" if size == 32 else f"velmora-{size}.png"


def main():
    for size in ICON_SIZES:
        pixels = draw_small_icon() if size == 16 else draw_icon(size)
        write_png4(os.path.join(HERE, icon_file_name(size)), pixels, ICON_PALETTE, T)
    for opened, name in ((True, "folder-open"), (False, "folder-closed")):
        for size in FOLDER_SIZES:
            write_png4(os.path.join(HERE, f"{name}-{size}.png"), draw_list_folder(size, opened),
                       ICON_PALETTE, T)
    frames = [draw_frame(step) for step in range(len(DOCUMENT_STEPS))]
    write_gif(os.path.join(HERE, "avtor.gif"), frames, GIF_PALETTE, 20)


if __name__ == "__main__":
    main()
