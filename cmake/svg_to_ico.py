"""Makes a Windows icon (.ico) from an SVG: rsvg-convert draws it at the usual
icon sizes, and the PNG images go into the .ico as they are (Windows Vista and
later read PNG entries).

    python3 svg_to_ico.py RSVG_CONVERT IN.svg OUT.ico
"""

import struct
import subprocess
import sys

SIZES = [16, 24, 32, 48, 64, 128, 256]


def main(rsvg, svg, ico):
    images = [subprocess.run([rsvg, "-w", str(s), "-h", str(s), "-f", "png", svg], check=True,
                             capture_output=True).stdout for s in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, png in zip(SIZES, images):
        side = size % 256  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(ico, "wb") as out:
        out.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main(*sys.argv[1:])
