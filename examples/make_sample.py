#!/usr/bin/env python3
"""Writes examples/sample.gif: a 16x16 GIF87a picture with a four-colour
global table (white, red, blue, black) and no extensions, so that the
tool's change is easy to see in a hex dump. Colour index 1 (red) draws a
ring; marking it transparent lets the background show through."""

import os
import sys

WIDTH = HEIGHT = 16
PALETTE = [(255, 255, 255), (220, 30, 30), (30, 60, 200), (0, 0, 0)]


def pixels():
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if x in (0, WIDTH - 1) or y in (0, HEIGHT - 1):
                row.append(3)
            elif 16 <= d <= 42:
                row.append(1)
            elif d < 16:
                row.append(2)
            else:
                row.append(0)
        rows.append(row)
    return [p for row in rows for p in row]


def lzw_literals(data, min_code_size):
    """LZW stream of literal codes only: valid for every decoder, and simple
    enough to check by eye."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    size, next_code = min_code_size + 1, end + 1
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    first = True
    for value in data:
        emit(value)
        if first:
            first = False
            continue
        # The decoder adds one entry for each code after the first.
        next_code += 1
        if next_code == (1 << size) and size < 12:
            size += 1
        if next_code >= 4094:
            emit(clear)
            size, next_code, first = min_code_size + 1, end + 1, True
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def gif():
    out = bytearray(b"GIF87a")
    out += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    out += bytes([0x81, 0, 0])  # global table of 4 entries, 8-bit colour
    for rgb in PALETTE:
        out += bytes(rgb)
    out += b"\x2c" + bytes(4) + WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little") + b"\x00"
    out.append(2)  # minimum code size
    data = lzw_literals(pixels(), 2)
    for i in range(0, len(data), 255):
        chunk = data[i : i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    return bytes(out)


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "sample.gif")
    with open(target, "wb") as f:
        f.write(gif())
