"""bench/xarray_bench.py on a tiny image: the harness runs end to end, and
checks every case's array against ovlen.read's. No timing is checked."""

import pathlib
import subprocess
import sys

import numpy
import pytest
import tifffile

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"


def test_quick_run_prints_every_case_of_a_tiny_image(tmp_path):
    pytest.importorskip("xarray")
    rng = numpy.random.default_rng(5)
    data = (rng.random((300, 200, 3)) * 255).astype("uint8")
    tifffile.imwrite(tmp_path / "tiny-tiled-v2.tif", data, tile=(64, 64), compression="zlib",
                     photometric="rgb")
    done = subprocess.run(
        [sys.executable, str(BENCH / "xarray_bench.py"), "--quick", "--image-dir", str(tmp_path),
         "--images", "tiny-tiled", "--rounds", "2"],
        capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert "| tiny-tiled |" in done.stdout and "| isel / read |" in done.stdout
