#!/usr/bin/env python3
"""Writes the toolkit's sample PNM files: small images of all six variants,
8- and 16-bit, with byte-crossing bitmap widths. Deterministic; run it from
anywhere, it writes beside itself. Every header follows the filter's
grammar (one whitespace byte between the numbers, the raster right after
the whitespace that ends the header)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def header(magic, width, height, maxval=None, comment=None):
    text = magic + "\n"
    if comment:
        text += "# " + comment + "\n"
    text += "%d %d\n" % (width, height)
    if maxval is not None:
        text += "%d\n" % maxval
    return text.encode("ascii")


def ascii_rows(rows, per_line=12):
    """Numbers of each row, at most per_line to a line, every line ending in LF."""
    lines = []
    for row in rows:
        for i in range(0, len(row), per_line):
            lines.append(" ".join(str(v) for v in row[i:i + per_line]))
    return ("\n".join(lines) + "\n").encode("ascii")


def bits(width, height, f):
    """Rows of 0/1 pixels, 1 black as in a PBM file."""
    return [[f(x, y) for x in range(width)] for y in range(height)]


def pack_bits(rows):
    out = bytearray()
    for row in rows:
        for i in range(0, len(row), 8):
            chunk = row[i:i + 8] + [0] * (8 - len(row[i:i + 8]))
            out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return bytes(out)


def raw16(rows):
    return b"".join(v.to_bytes(2, "big") for row in rows for v in row)


def main():
    # Bitmaps: a cross and a checkerboard whose widths cross a byte.
    cross = bits(11, 5, lambda x, y: int(x == 5 or y == 2))
    write("p1_11x5_cross.pbm", header("P1", 11, 5, comment="a cross, 11 wide") + ascii_rows(cross, 11))
    checker = bits(13, 7, lambda x, y: (x // 2 + y) % 2)
    write("p4_13x7_checker.pbm", header("P4", 13, 7) + pack_bits(checker))

    # Graymaps, 8-bit: a ramp to maxval 15 and a full-range gradient.
    ramp = [[(x + 2 * y) % 16 for x in range(7)] for y in range(5)]
    write("p2_7x5_max15.pgm", header("P2", 7, 5, 15, comment="gray ramp") + ascii_rows(ramp))
    gradient = [[(x * 16 + y * 8) % 256 for x in range(16)] for y in range(8)]
    write("p5_16x8_max255.pgm", header("P5", 16, 8, 255) + bytes(v for row in gradient for v in row))

    # Graymaps, 16-bit.
    deep = [[(x * 997 + y * 131) % 1001 for x in range(9)] for y in range(6)]
    write("p5_9x6_max1000.pgm", header("P5", 9, 6, 1000) + raw16(deep))
    deep_ascii = [[(x * 1021 + y * 523) % 4096 for x in range(5)] for y in range(4)]
    write("p2_5x4_max4095.pgm", header("P2", 5, 4, 4095) + ascii_rows(deep_ascii))

    # Pixmaps: colour bars, a gradient, and 16-bit ones.
    bars = [[c for x in range(6) for c in [(255, 0, 0), (0, 255, 0), (0, 0, 255),
                                             (255, 255, 0), (0, 255, 255), (200, 100, 50)][x]]
            for _ in range(4)]
    write("p3_6x4_bars.ppm", header("P3", 6, 4, 255, comment="colour bars") + ascii_rows(bars))
    colour = bytes(c for y in range(16) for x in range(24) for c in (x * 10, y * 15, (x + y) * 6))
    write("p6_24x16_max255.ppm", header("P6", 24, 16, 255) + colour)
    deep_colour = [[c for x in range(5) for c in (x * 16000, y * 30000, 65535 - x * 9000)] for y in range(3)]
    write("p6_5x3_max65535.ppm", header("P6", 5, 3, 65535) + raw16(deep_colour))
    deep_colour_ascii = [[c for x in range(4) for c in (x * 300, y * 400, 1023 - x * 100)] for y in range(3)]
    write("p3_4x3_max1023.ppm", header("P3", 4, 3, 1023) + ascii_rows(deep_colour_ascii))


if __name__ == "__main__":
    main()
