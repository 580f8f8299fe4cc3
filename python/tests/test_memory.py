"""Sizes a file claims: the memory_limit of every interface, and the guard
against decompression bombs that applies without one.

The files here claim gigabytes in a few KB; no test allocates more than a
few MB (a guard that failed to refuse would show as a read that succeeds,
not as a machine out of memory: the pixels these files hold are few)."""

import os
import struct
import zlib

import numpy
import pytest

import ovlen
import ovlen.dask

GIB = 2**30
TILE = 1024
BOMB_SIDE = 60000  # 3.6 GB of uint8 in about 30 KB of deflate tiles


def _entry(tag, kind, values):
    """One IFD entry (tag, type, count, value or offset placeholder) and the
    bytes of its values: kind 3 SHORT, 4 LONG."""
    data = struct.pack(f"<{len(values)}{'H' if kind == 3 else 'I'}", *values)
    return tag, kind, len(values), data


def _raw_tiff(pages, blob):
    """A little-endian TIFF of the pages (each a list of entries from
    _entry, whose offsets to blob are relative to it), blob first after the
    header. Entry values of more than four bytes go after their IFD."""
    out = bytearray(b"II*\0\0\0\0\0")
    blob_at = len(out)
    out += blob
    link = 4
    for entries in pages:
        out += b"\0" * (len(out) % 2)
        struct.pack_into("<I", out, link, len(out))
        ifd_at = len(out)
        values_at = ifd_at + 2 + 12 * len(entries) + 4
        out += struct.pack("<H", len(entries))
        extra = bytearray()
        for tag, kind, count, data in sorted(entries, key=lambda e: e[0]):
            if tag in (273, 324):  # offsets into the blob
                data = struct.pack(f"<{count}I",
                                   *(v + blob_at for v in struct.unpack(f"<{count}I", data)))
            if len(data) <= 4:
                out += struct.pack("<HHI", tag, kind, count) + data.ljust(4, b"\0")
            else:
                out += struct.pack("<HHII", tag, kind, count, values_at + len(extra))
                extra += data
        link = len(out)
        out += b"\0\0\0\0" + extra
    return bytes(out)


def _tiled_bomb_entries(side, tile_bytes):
    tiles = ((side + TILE - 1) // TILE) ** 2
    return [
        _entry(256, 4, [side]), _entry(257, 4, [side]), _entry(258, 3, [8]),
        _entry(259, 3, [8]), _entry(262, 3, [1]), _entry(277, 3, [1]),
        _entry(322, 4, [TILE]), _entry(323, 4, [TILE]),
        # Every tile is the same few bytes of deflate.
        _entry(324, 4, [0] * tiles), _entry(325, 4, [tile_bytes] * tiles),
    ]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The hostile files, by name: "bomb" (60000² uint8 of deflate tiles,
    each a compressed 1024² of 7s), "bomb_pages" (two such pages),
    "header" (an uncompressed 80000² uint8 with a strip of 4 KB),
    "one_strip" (60000² in one deflate strip, so a region of it needs the
    whole strip) and "small" (an honest 64 × 64)."""
    directory = tmp_path_factory.mktemp("memory")
    tile = zlib.compress(bytes([7]) * TILE * TILE, 9)
    bomb = _tiled_bomb_entries(BOMB_SIDE, len(tile))
    strip = bytes(4096)
    header = [
        _entry(256, 4, [80000]), _entry(257, 4, [80000]), _entry(258, 3, [8]),
        _entry(259, 3, [1]), _entry(262, 3, [1]), _entry(277, 3, [1]),
        _entry(273, 4, [0]), _entry(278, 4, [80000]), _entry(279, 4, [len(strip)]),
    ]
    one_strip = [
        _entry(256, 4, [BOMB_SIDE]), _entry(257, 4, [BOMB_SIDE]), _entry(258, 3, [8]),
        _entry(259, 3, [8]), _entry(262, 3, [1]), _entry(277, 3, [1]),
        _entry(273, 4, [0]), _entry(278, 4, [BOMB_SIDE]), _entry(279, 4, [len(tile)]),
    ]
    contents = {"bomb": _raw_tiff([bomb], tile), "bomb_pages": _raw_tiff([bomb, bomb], tile),
                "header": _raw_tiff([header], strip), "one_strip": _raw_tiff([one_strip], tile)}
    paths = {}
    for name, data in contents.items():
        paths[name] = directory / f"{name}.tif"
        paths[name].write_bytes(data)
    paths["small"] = directory / "small.tif"
    import tifffile  # pylint: disable=import-outside-toplevel
    tifffile.imwrite(paths["small"], numpy.arange(64 * 64, dtype=numpy.uint8).reshape(64, 64))
    return paths


def test_the_files_are_what_they_claim(files):
    """The fixtures are small and claim gigabytes: what the guard is for."""
    for name in ("bomb", "bomb_pages", "header", "one_strip"):
        assert os.path.getsize(files[name]) < 60_000, name
    assert ovlen.info(files["bomb"]).shape == (BOMB_SIDE, BOMB_SIDE)
    assert ovlen.info(files["header"]).shape == (80000, 80000)
    assert [p.shape for p in ovlen.pages(files["bomb_pages"])] == [(BOMB_SIDE, BOMB_SIDE)] * 2


FEW_PIXELS = dict(rows=slice(5, 8), cols=slice(1030, 1040))


def _read(path, **options):
    return ovlen.read(path, **options)[0]


def _read_pages(path, **options):
    return ovlen.read_pages(path, **options)


def _imread_compute(path, **options):
    """imread with 1024² chunks, and one chunk of it computed."""
    array = ovlen.dask.imread(path, chunks=(TILE, TILE), **options)
    return array[5:8, 1030:1040].compute(scheduler="sync")


def _imread_pages_compute(path, **options):
    array = ovlen.dask.imread_pages(path, chunks=(TILE, TILE), **options)
    return array[:, 5:8, 1030:1040].compute(scheduler="sync")


# Each interface on a file it would take gigabytes to read, with no limit
# (the guard refuses), with a limit that is too small (the limit refuses
# in bytes), and with a limit large enough for the part asked for.
GUARDED = [
    ("read", _read, "bomb", {}),
    ("read header", _read, "header", {}),
    ("read_pages", _read_pages, "bomb_pages", {}),
    ("imread", ovlen.dask.imread, "bomb", {}),
    ("imread header", ovlen.dask.imread, "header", {}),
    ("imread_pages", ovlen.dask.imread_pages, "bomb_pages", {}),
]


@pytest.mark.parametrize("name, call, fixture, options", GUARDED, ids=[c[0] for c in GUARDED])
def test_without_a_limit_the_guard_refuses(files, name, call, fixture, options):
    del name
    with pytest.raises(ovlen.Error) as raised:
        call(files[fixture], **options)
    error = raised.value
    assert error.identifier == "ovlen:resultTooLarge"
    asked = int(error.message.split(" bytes")[0].split()[-1])
    assert asked >= BOMB_SIDE**2
    assert f"{os.path.getsize(files[fixture])} bytes of its file" in error.message
    assert "memory_limit=" in error.message


LIMITED = [
    ("read", _read, "bomb", {}, 1_000_000),
    ("read region", _read, "bomb", dict(rows=slice(0, 4000)), 1_000_000),
    ("read_pages", _read_pages, "bomb_pages", {}, 1_000_000),
    # Each page's read fits (9 MB and a 1 MB tile), their stack does not.
    ("read_pages stack", _read_pages, "bomb_pages",
     dict(rows=slice(0, 3000), cols=slice(0, 3000)), 12_000_000),
    ("imread chunk", _imread_compute, "bomb", {}, 1_000_000),
    ("imread_pages chunk", _imread_pages_compute, "bomb_pages", {}, 1_000_000),
]


@pytest.mark.parametrize("name, call, fixture, options, limit", LIMITED,
                         ids=[c[0] for c in LIMITED])
def test_a_limit_too_small_refuses_in_bytes(files, name, call, fixture, options, limit):
    del name
    with pytest.raises(ovlen.Error) as raised:
        call(files[fixture], memory_limit=limit, **options)
    assert raised.value.identifier == "host:outOfMemory"
    asked = [int(word) for word in raised.value.message.split() if word.isdigit()]
    assert asked and asked[0] > limit - sum(asked[1:-1]), raised.value.message


FITTING = [
    ("read", lambda p, **o: _read(p, **FEW_PIXELS, **o), "bomb", (3, 10), None),
    ("read limit", lambda p, **o: _read(p, **FEW_PIXELS, **o), "bomb", (3, 10), 4_000_000),
    ("read_pages", lambda p, **o: _read_pages(p, **FEW_PIXELS, **o), "bomb_pages", (2, 3, 10),
     None),
    ("read_pages limit", lambda p, **o: _read_pages(p, **FEW_PIXELS, **o), "bomb_pages",
     (2, 3, 10), 4_000_000),
    # Without a limit the lazy array is refused; see above.
    ("imread limit", _imread_compute, "bomb", (3, 10), 4_000_000),
    ("imread_pages limit", _imread_pages_compute, "bomb_pages", (2, 3, 10), 4_000_000),
]


@pytest.mark.parametrize("name, call, fixture, shape, limit", FITTING,
                         ids=[c[0] for c in FITTING])
def test_a_part_that_fits_is_read(files, name, call, fixture, shape, limit):
    """A few pixels of a bomb decode one 1 MB tile: under a limit that
    allows it, and without one (the guard refuses sizes, not files)."""
    del name
    part = call(files[fixture], memory_limit=limit)
    assert part.shape == shape
    assert (part == 7).all()


def test_info_and_pages_describe_a_bomb_under_a_limit(files):
    """A description allocates no pixels: the size it describes is not
    refused, with or without a limit."""
    for limit in (None, 1_000_000):
        assert ovlen.info(files["bomb"], memory_limit=limit).shape == (BOMB_SIDE, BOMB_SIDE)
        assert len(ovlen.pages(files["bomb_pages"], memory_limit=limit)) == 2


def test_a_limit_given_to_imread_makes_the_lazy_array(files):
    """Given a limit, the lazy array is not refused for its size: each chunk
    is read under the limit instead."""
    array = ovlen.dask.imread(files["bomb"], memory_limit=2_000_000, chunks=(TILE, TILE))
    assert array.shape == (BOMB_SIDE, BOMB_SIDE)


def test_a_scratch_buffer_the_guard_refuses_is_the_readers_memory_error(files):
    """30 bytes of result, but the one strip that holds them is 3.6 GB: the
    guard refuses the reader's buffer before it is had, and the reader says
    how many bytes it asked for."""
    with pytest.raises(ovlen.Error) as raised:
        ovlen.read(files["one_strip"], rows=(0, 1, 2), cols=(0, 1, 9))
    assert raised.value.identifier == "ZELVAN:ovlen:strippedContig:memoryAllocation"
    assert raised.value.message == f"Could not allocate {BOMB_SIDE**2} bytes for the buffer."


def test_larger_than_the_machines_memory_is_refused(files, tmp_path):
    """A file as large as the image it claims passes the ratio, but not the
    machine's memory: a sparse file, so nothing is written or read."""
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    width = 100_000
    height = memory // width + 1000
    strip = bytes(4096)
    entries = [
        _entry(256, 4, [width]), _entry(257, 4, [height]), _entry(258, 3, [8]),
        _entry(259, 3, [1]), _entry(262, 3, [1]), _entry(277, 3, [1]),
        _entry(273, 4, [0]), _entry(278, 4, [1]), _entry(279, 4, [len(strip)]),
    ]
    path = tmp_path / "large.tif"
    path.write_bytes(_raw_tiff([entries], strip))
    try:
        os.truncate(path, width * height + 100_000)
    except OSError as error:
        pytest.skip(f"no sparse file of {width * height} bytes here: {error}")
    with pytest.raises(ovlen.Error) as raised:
        ovlen.read(path)
    assert raised.value.identifier == "ovlen:resultTooLarge"
    assert f"more than the machine's memory ({memory} bytes)" in raised.value.message
    # A lazy array may be larger than memory.
    assert ovlen.dask.imread(path).shape == (height, width)


GUARD_RULE = [
    # bytes, file bytes, against memory, refused
    (40 * 10**9, 37_000, False, True),      # a 40 GB lazy array of a 37 KB file
    (30 * 10**9, 10**9, False, False),      # a 30 GB slide of a 1 GB file
    (GIB, 1, True, False),                  # 1 GiB is never refused for its ratio
    (GIB + 1, GIB // 1000, True, True),
    (GIB + 1, GIB // 1000 + 1, True, False),  # not more than 1000 times
    (2**62, 2**62, False, False),
    (2**62, 2**62, True, True),             # more than any machine's memory
    (2**64 - 1, 2**63, True, True),
    (40 * 10**9, None, False, False),       # a URL's size is not known: no ratio
    (2**62, None, True, True),              # but the machine's memory still counts
]


@pytest.mark.parametrize("nbytes, file_bytes, against_memory, refused", GUARD_RULE)
def test_the_guards_rule(nbytes, file_bytes, against_memory, refused):
    reason = ovlen._core.guard_reason(nbytes, file_bytes, against_memory)  # pylint: disable=protected-access
    assert (reason is not None) == refused, reason


BAD_LIMITS = [
    (0, ValueError), (-1, ValueError), (2**64, ValueError), (1.5, TypeError),
    (True, TypeError), ("1GB", TypeError), (numpy.float64(1e9), TypeError),
]
INTERFACES = [
    ("read", lambda p, limit: ovlen.read(p, memory_limit=limit)),
    ("read_pages", lambda p, limit: ovlen.read_pages(p, memory_limit=limit)),
    ("info", lambda p, limit: ovlen.info(p, memory_limit=limit)),
    ("pages", lambda p, limit: ovlen.pages(p, memory_limit=limit)),
    ("imread", lambda p, limit: ovlen.dask.imread(p, memory_limit=limit)),
    ("imread_pages", lambda p, limit: ovlen.dask.imread_pages(p, memory_limit=limit)),
]


@pytest.mark.parametrize("name, call", INTERFACES, ids=[c[0] for c in INTERFACES])
def test_memory_limit_is_checked(files, name, call):
    for value, kind in BAD_LIMITS:
        with pytest.raises(kind, match="memory_limit"):
            call(files["small"], value)
    # A NumPy integer is an int; the limit applies to the small file too.
    call(files["small"], numpy.int64(1_000_000))
    with pytest.raises(ovlen.Error, match="bytes") as raised:
        result = call(files["small"], 100)
        if name.startswith("imread"):
            result.compute(scheduler="sync")
    assert raised.value.identifier == "host:outOfMemory"
