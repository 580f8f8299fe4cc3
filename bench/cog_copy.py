"""A cloud-optimized copy of a one-image TIFF: the same tags and the same
stored strip or tile bytes, laid out as a reader over HTTP wants them.

    /usr/bin/python3 bench/cog_copy.py SOURCE DEST

The copy holds the header, then the directory, then the values of its tags
that do not fit in their entries (the strip or tile offsets and byte
counts among them), then the strips or tiles in the order of their index.
A reader's first ranged read of a few KiB therefore holds the whole
directory and where every block lies, and a row of tiles is one run of
bytes. Nothing is decoded or encoded again: the pixels, the compression
and its tables are the source's, byte for byte (which re-encoding a JPEG
image could not keep). Classic TIFF of either byte order, one directory
only; the copy keeps the source's byte order.
"""

import struct
import sys

_TYPE_SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8,
               13: 4}
_OFFSETS = {273: 279, 324: 325}  # StripOffsets -> StripByteCounts, TileOffsets -> TileByteCounts
_LONG = 4


def _read_directory(data):
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None or struct.unpack(order + "H", data[2:4])[0] != 42:
        raise ValueError("not a classic TIFF file")
    ifd = struct.unpack(order + "I", data[4:8])[0]
    count = struct.unpack(order + "H", data[ifd:ifd + 2])[0]
    entries = []
    for i in range(count):
        at = ifd + 2 + 12 * i
        tag, kind, n = struct.unpack(order + "HHI", data[at:at + 8])
        size = _TYPE_SIZES[kind] * n
        if size <= 4:
            raw = data[at + 8:at + 8 + size]
        else:
            offset = struct.unpack(order + "I", data[at + 8:at + 12])[0]
            raw = data[offset:offset + size]
        entries.append((tag, kind, n, raw))
    next_ifd = struct.unpack(order + "I", data[ifd + 2 + 12 * count:ifd + 6 + 12 * count])[0]
    if next_ifd:
        raise ValueError("more than one directory")
    return order, entries


def _integers(order, kind, n, raw):
    code = {3: "H", 4: "I"}[kind]
    return struct.unpack(f"{order}{n}{code}", raw)


def cog_copy(source, dest):
    with open(source, "rb") as f:
        data = f.read()
    order, entries = _read_directory(data)
    by_tag = {tag: (kind, n, raw) for tag, kind, n, raw in entries}
    offsets_tag = next((t for t in _OFFSETS if t in by_tag), None)
    if offsets_tag is None:
        raise ValueError("no strip or tile offsets")
    counts_tag = _OFFSETS[offsets_tag]
    offsets = _integers(order, *by_tag[offsets_tag])
    counts = _integers(order, *by_tag[counts_tag])
    blocks = [data[o:o + c] for o, c in zip(offsets, counts)]

    def packed_longs(values):
        return struct.pack(f"{order}{len(values)}I", *values)

    # The offsets and byte counts are written as LONG arrays; their sizes are
    # known before the blocks' places are.
    sized = [(tag, kind, n, raw) if tag not in (offsets_tag, counts_tag)
             else (tag, _LONG, n, packed_longs([0] * n)) for tag, kind, n, raw in entries]
    ifd_size = 2 + 12 * len(sized) + 4
    place = 8 + ifd_size
    values_at = {}
    for tag, kind, n, raw in sized:
        if len(raw) > 4:
            place += place & 1  # values start on a word boundary
            values_at[tag] = place
            place += len(raw)
    place += place & 1
    block_offsets = []
    for block in blocks:
        block_offsets.append(place)
        place += len(block)

    final = []
    for tag, kind, n, raw in sized:
        if tag == offsets_tag:
            raw = packed_longs(block_offsets)
        elif tag == counts_tag:
            raw = packed_longs([len(b) for b in blocks])
        final.append((tag, kind, n, raw))

    out = bytearray(b"II" if order == "<" else b"MM")
    out += struct.pack(order + "HI", 42, 8)
    out += struct.pack(order + "H", len(final))
    for tag, kind, n, raw in final:
        out += struct.pack(order + "HHI", tag, kind, n)
        out += struct.pack(order + "I", values_at[tag]) if tag in values_at else raw.ljust(4, b"\0")
    out += struct.pack(order + "I", 0)
    for tag, kind, n, raw in final:
        if tag in values_at:
            out += b"\0" * (values_at[tag] - len(out))
            out += raw
    for at, block in zip(block_offsets, blocks):
        out += b"\0" * (at - len(out))
        out += block
    with open(dest, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: cog_copy.py SOURCE DEST")
    cog_copy(sys.argv[1], sys.argv[2])
