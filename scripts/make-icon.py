#!/usr/bin/env python3
"""Writes the program icon src/main/tarvex.ico and its resource script src/main/tarvex.rc.

The icon is one 16x16 image with 16 colours (4 bits per pixel): a framed
picture of a landscape above a dimension line, the width the program measures.
Standard library only; run it again after changing the drawing below.
"""

import pathlib
import struct

# The 16 colours of the classic Windows palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# One character per pixel, top row first; "." is transparent.
COLOURS = {"K": 8, "W": 15, "C": 14, "Y": 11, "G": 2, "L": 10, "B": 4}
DRAWING = [
    "................",
    "KKKKKKKKKKKKKKKK",
    "KWWWWWWWWWWWWWWK",
    "KWCCCCCCCCCCYYWK",
    "KWCCCCCCCCCCYYWK",
    "KWCCCCCLCCCCCCWK",
    "KWCCCCLLGCCCCCWK",
    "KWCCCLLGGGCCLCWK",
    "KWCCLLGGGGGLLGWK",
    "KWGGGGGGGGGGGGWK",
    "KWWWWWWWWWWWWWWK",
    "KKKKKKKKKKKKKKKK",
    "................",
    ".B............B.",
    "BBBBBBBBBBBBBBBB",
    ".B............B.",
]

SIZE = 16


def image() -> bytes:
    assert len(DRAWING) == SIZE and all(len(row) == SIZE for row in DRAWING)
    header = struct.pack(
        "<IiiHHIIiiII",
        40,  # header size
        SIZE,  # width
        SIZE * 2,  # height of colour and mask together
        1,  # planes
        4,  # bits per pixel
        0,  # no compression
        0,  # image size (may be 0 when uncompressed)
        0,
        0,
        16,  # colours used
        0,
    )
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(DRAWING):  # bitmaps are stored bottom-up
        indexes = [COLOURS.get(ch, 0) for ch in row]
        colour += bytes((indexes[i] << 4) | indexes[i + 1] for i in range(0, SIZE, 2))
        bits = 0
        for ch in row:
            bits = (bits << 1) | (1 if ch == "." else 0)
        mask += struct.pack(">H", bits) + b"\0\0"  # rows padded to 4 bytes
    return header + palette + bytes(colour) + bytes(mask)


def icon() -> bytes:
    data = image()
    directory = struct.pack("<HHH", 0, 1, 1)  # reserved, type icon, one image
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(data), 6 + 16)
    return directory + entry + data


def main() -> None:
    folder = pathlib.Path(__file__).resolve().parent.parent / "src" / "main"
    (folder / "tarvex.ico").write_bytes(icon())
    (folder / "tarvex.rc").write_text('1 ICON "tarvex.ico"\n')


if __name__ == "__main__":
    main()
