#!/usr/bin/env python3
"""Writes doc/before-after.png: examples/sample.gif next to the copy that
sheerdot makes of it, both scaled up without smoothing and drawn on a grey
checkerboard, so that the pixels of the transparent colour show the board.

    python3 doc/make_before_after.py build/sheerdot [output.png]

Needs Pillow (Debian: python3-pil, for /usr/bin/python3). The "after"
picture is the tool's real output with the default colour index 1 (the red
ring), decoded by Pillow like any other GIF reader would."""

import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, os.pardir, "examples", "sample.gif")
DEFAULT_OUTPUT = os.path.join(HERE, "before-after.png")

SCALE = 16  # one source pixel becomes a 16x16 block
SQUARE = 8  # checkerboard squares: finer than a pixel, so one pixel shows them
FRAME = 16  # board around the picture, so that the opaque one shows it too
BOARD = ((204, 204, 204), (153, 153, 153))  # neither is a colour of the sample
MARGIN = 16
GAP = 32
LABEL_SCALE = 2  # the built-in bitmap font is small; draw it twice as large
BACKGROUND = (255, 255, 255)
INK = (0, 0, 0)


def checkerboard(width, height):
    board = Image.new("RGB", (width, height), BOARD[0])
    draw = ImageDraw.Draw(board)
    for top in range(0, height, SQUARE):
        for left in range(0, width, SQUARE):
            if (top // SQUARE + left // SQUARE) % 2:
                draw.rectangle([left, top, left + SQUARE - 1, top + SQUARE - 1], fill=BOARD[1])
    return board


def on_checkerboard(path):
    with Image.open(path) as gif:
        pixels = gif.convert("RGBA")
    pixels = pixels.resize((pixels.width * SCALE, pixels.height * SCALE), Image.NEAREST)
    board = checkerboard(pixels.width + 2 * FRAME, pixels.height + 2 * FRAME)
    board.paste(pixels, (FRAME, FRAME), pixels)
    return board


def label(text):
    # Pillow 10.1 and later give a scalable font as the default where FreeType
    # is there; the bitmap font, the only one before, draws alike everywhere.
    font = getattr(ImageFont, "load_default_imagefont", ImageFont.load_default)()
    left, top, right, bottom = font.getbbox(text)
    small = Image.new("RGB", (right, bottom), BACKGROUND)
    ImageDraw.Draw(small).text((0, 0), text, fill=INK, font=font)
    return small.resize((small.width * LABEL_SCALE, small.height * LABEL_SCALE), Image.NEAREST)


def compose(panels):
    columns = [max(picture.width, caption.width) for picture, caption in panels]
    width = MARGIN * 2 + sum(columns) + GAP * (len(panels) - 1)
    label_height = max(caption.height for _, caption in panels)
    height = MARGIN * 3 + max(picture.height for picture, _ in panels) + label_height
    canvas = Image.new("RGB", (width, height), BACKGROUND)
    left = MARGIN
    for (picture, caption), column in zip(panels, columns):
        canvas.paste(picture, (left + (column - picture.width) // 2, MARGIN))
        canvas.paste(caption, (left + (column - caption.width) // 2, MARGIN * 2 + picture.height))
        left += column + GAP
    return canvas


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_before_after.py <path of sheerdot> [output.png]")
    tool = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) == 3 else DEFAULT_OUTPUT
    with tempfile.TemporaryDirectory() as scratch:
        after = os.path.join(scratch, "sample-transparent.gif")
        subprocess.run([tool, SAMPLE, after], check=True)
        panels = [
            (on_checkerboard(SAMPLE), label("before")),
            (on_checkerboard(after), label("after: index 1 transparent")),
        ]
    compose(panels).save(output, optimize=True)


if __name__ == "__main__":
    main()
