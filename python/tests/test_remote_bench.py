"""bench/remote_bench.py on a tiny image, and the cloud-optimized copy it
serves: the harness runs end to end and counts every read's bytes. No
timing is checked."""

import json
import os
import pathlib
import struct
import subprocess
import sys

import numpy
import pytest
import tifffile

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))
import cog_copy  # noqa: E402


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("dtype, compression, tile", [
    ("uint8", "zlib", (64, 48)),
    ("float32", None, (32, 32)),
])
def test_cog_copy_puts_directory_and_arrays_before_the_tiles_in_order(
        tmp_path, byteorder, dtype, compression, tile):
    rng = numpy.random.default_rng(3)
    shape = (200, 150, 3) if dtype == "uint8" else (100, 90)
    data = (rng.random(shape) * 200).astype(dtype)
    source, copy = tmp_path / "source.tif", tmp_path / "copy.tif"
    tifffile.imwrite(source, data, tile=tile, compression=compression, byteorder=byteorder,
                     photometric="rgb" if data.ndim == 3 else "minisblack")
    cog_copy.cog_copy(source, copy)

    raw = copy.read_bytes()
    order = "<" if raw[:2] == b"II" else ">"
    assert order == byteorder
    assert struct.unpack(order + "I", raw[4:8])[0] == 8
    with tifffile.TiffFile(source) as a, tifffile.TiffFile(copy) as b:
        pa, pb = a.pages[0], b.pages[0]
        offsets, counts = pb.dataoffsets, pb.databytecounts
        tag_values_end = max(t.valueoffset + t.valuebytecount
                             for t in pb.tags.values())
        assert tag_values_end <= offsets[0]
        assert all(o + n == nxt for o, n, nxt in zip(offsets, counts, offsets[1:]))
        stored = source.read_bytes()
        assert [raw[o:o + n] for o, n in zip(offsets, counts)] == [
            stored[o:o + n] for o, n in zip(pa.dataoffsets, pa.databytecounts)]
        assert {t.code for t in pa.tags.values()} == {t.code for t in pb.tags.values()}
        assert numpy.array_equal(pb.asarray(), data)


def test_quick_run_counts_every_read_on_a_tiny_image(tmp_path):
    pytest.importorskip("osgeo.gdal")
    pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")
    pytest.importorskip("zarr")
    rng = numpy.random.default_rng(5)
    data = (rng.random((768, 1024, 3)) * 255).astype("uint8")
    tifffile.imwrite(tmp_path / "tiny-tiled-v2.tif", data, tile=(128, 128),
                     compression="zlib", photometric="rgb")
    out = tmp_path / "run.json"
    done = subprocess.run(
        [sys.executable, str(BENCH / "remote_bench.py"), "--quick", "--quiet",
         "--image-dir", str(tmp_path), "--images", "tiny-tiled", "--delays", "0",
         "--rounds", "1", "--json", str(out)],
        capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert done.returncode == 0, done.stdout + done.stderr
    assert "| whole | gdal |" in done.stdout

    with tifffile.TiffFile(tmp_path / "cog" / "tiny-tiled-v2.tif") as tif:
        tile_bytes = sum(tif.pages[0].databytecounts)
        header_bytes = tif.pages[0].dataoffsets[0]
    run = json.loads(out.read_text())
    counts = {tuple(c["key"]): c["rounds"] for c in run["counts"]}
    for reader in ("ovlen", "gdal", "tifffile"):
        for request in ("open", "window512", "band16", "every4th", "whole"):
            rounds = counts[("tiny-tiled", request, "0", reader)]
            assert [r["round"] for r in rounds] == [0, 1]
            for r in rounds:
                assert r["requests"] >= 1
                # Every read needs the directory; every 4th row and the
                # whole image need every tile.
                least = header_bytes + (tile_bytes if request in ("every4th", "whole") else 0)
                assert r["bytes"] >= least, (reader, request, r)
    assert not [n for n in run["notes"] if "MISMATCH" in n]
