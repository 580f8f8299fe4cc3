#!/usr/bin/env python3
"""Writes a classic TIFF file of many 1 x 1 uint8 directories in one chain,
as raw bytes, for measuring what describing a long chain costs.

A benchmark helper, not a test. From the top of the tree:

    /usr/bin/python3 bench/many_directories.py /tmp/chain.tif [--directories 100000]
    /usr/bin/time -v build/cli/ovlen --list /tmp/chain.tif --memory-limit 100000000 >/dev/null
    /usr/bin/time -v /usr/bin/python3 -c \
        'import sys, tifffile; print(len(tifffile.TiffFile(sys.argv[1]).pages))' /tmp/chain.tif

Directory k holds the one sample k % 256. Writing 100 000 directories takes
well under a second (about 11 MB).
"""

import argparse
import struct

# ImageWidth, ImageLength, BitsPerSample, Compression, Photometric,
# StripOffsets, RowsPerStrip, StripByteCounts: SHORT or LONG, one value each.
_TAGS = 8
_IFD_BYTES = 2 + 12 * _TAGS + 4
# The sample sits just after its directory, padded to an even offset.
_ENTRY_BYTES = _IFD_BYTES + 2


def directory(at, next_offset):
    """The bytes of a directory at `at` whose sample follows it."""
    sample_at = at + _IFD_BYTES
    entries = [
        (256, 3, 1), (257, 3, 1), (258, 3, 8), (259, 3, 1), (262, 3, 1),
        (273, 4, sample_at), (278, 3, 1), (279, 4, 1),
    ]
    out = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    return out + struct.pack("<I", next_offset)


def chain_bytes(count):
    parts = [b"II*\0" + struct.pack("<I", 8)]
    for k in range(count):
        at = 8 + k * _ENTRY_BYTES
        next_offset = at + _ENTRY_BYTES if k + 1 < count else 0
        parts.append(directory(at, next_offset) + bytes([k % 256, 0]))
    return b"".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path")
    parser.add_argument("--directories", type=int, default=100000)
    options = parser.parse_args()
    with open(options.path, "wb") as out:
        out.write(chain_bytes(options.directories))


if __name__ == "__main__":
    main()
