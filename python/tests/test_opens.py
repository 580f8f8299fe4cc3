"""Each read opens its file once, whatever the host was asked: slices, a
16-bit result that may be half floats, the pages of read_pages, a Dask
chunk, the command line. The opens are counted by strace in a process of
their own, between markers that the script opens (and fails to)."""

import json
import os
import shutil
import subprocess
import sys

import numpy
import pytest

STRACE = shutil.which("strace")
pytestmark = pytest.mark.skipif(STRACE is None, reason="no strace")

MARKER = "/nonexistent-ovlen-marker/"

# Runs each case's setup, then its read between two markers, in one process.
SCRIPT = """
import json, sys
import numpy, ovlen, ovlen.dask

def mark(name):
    try:
        open({marker!r} + name)
    except OSError:
        pass

for name, path, setup, read in json.loads(sys.argv[1]):
    scope = dict(ovlen=ovlen, numpy=numpy, path=path)
    exec(setup, scope)
    mark(name)
    exec(read, scope)
    mark("end")
"""

# name, the file, what is done before the read (not counted), the read, the
# opens of the file it makes.
CASES = [
    ("whole", "gray", "", "ovlen.read(path)", 1),
    ("slices", "gray", "", "ovlen.read(path, rows=slice(3, 40, 3), cols=slice(None, 20))", 1),
    ("slices_to_the_end", "gray", "",
     "ovlen.read(path, rows=slice(5, None, 2), cols=slice(1, None))", 1),
    ("slice_beside_a_tuple", "gray", "", "ovlen.read(path, rows=slice(2, 9), cols=(0, 2, 30))",
     1),
    ("half_floats", "half", "", "ovlen.read(path)", 1),
    ("half_floats_sliced", "half", "", "ovlen.read(path, rows=slice(1, 30, 2))", 1),
    ("uint16_sliced", "uint16", "",
     "ovlen.read(path, rows=slice(0, 30), cols=slice(4, None, 3))", 1),
    # The walk of the chain, then each of the three pages.
    ("read_pages", "pages", "", "ovlen.read_pages(path)", 4),
    ("read_pages_sliced", "pages", "", "ovlen.read_pages(path, rows=slice(0, 10, 2))", 4),
    ("dask_chunk", "half", "import ovlen.dask; array = ovlen.dask.imread(path, chunks=(16, -1))",
     "array.blocks[1].compute(scheduler='sync')", 1),
]


@pytest.fixture(scope="module")
def files(write_tiff):
    rows = numpy.arange(48 * 40, dtype=numpy.uint16).reshape(48, 40)
    return {
        "gray": write_tiff("opens-gray.tif", (rows % 251).astype(numpy.uint8), rowsperstrip=8),
        "half": write_tiff("opens-half.tif", (rows / 7).astype(numpy.float16), rowsperstrip=8),
        "uint16": write_tiff("opens-uint16.tif", rows, tile=(16, 16)),
        "pages": write_tiff("opens-pages.tif", numpy.stack([rows % 200] * 3).astype(numpy.uint8),
                            photometric="minisblack"),
    }


def opens_between_markers(trace, path):
    """{case name: openat calls of path} out of an strace log."""
    counts, current = {}, None
    for line in trace.splitlines():
        if "openat(" not in line:
            continue
        if MARKER in line:
            name = line.split(MARKER, 1)[1].split('"', 1)[0]
            current = None if name == "end" else name
            if current is not None:
                counts[current] = 0
        elif current is not None and f'"{path}"' in line:
            counts[current] += 1
    return counts


@pytest.fixture(scope="module")
def traced(files, tmp_path_factory):
    """The opens of each case's file, all cases run in one traced process."""
    log = tmp_path_factory.mktemp("strace") / "trace"
    cases = [(name, os.fspath(files[key]), setup, read) for name, key, setup, read, _ in CASES]
    subprocess.run([STRACE, "-f", "-qq", "-e", "trace=openat", "-o", os.fspath(log),
                    sys.executable, "-c", SCRIPT.format(marker=MARKER), json.dumps(cases)],
                   check=True)
    trace = log.read_text()
    return {name: opens_between_markers(trace, path).get(name) for name, path, _, _ in cases}


@pytest.mark.parametrize("name, expected", [(c[0], c[4]) for c in CASES], ids=[c[0] for c in CASES])
def test_each_read_opens_its_file_once(traced, name, expected):
    assert traced[name] == expected


def test_the_command_line_opens_the_file_once(files, tmp_path):
    cli = os.environ.get("OVLEN_CLI")
    if not cli:
        pytest.skip("OVLEN_CLI is not set (the ctest run sets it)")
    log = tmp_path / "trace"
    path = os.fspath(files["half"])
    subprocess.run([STRACE, "-f", "-qq", "-e", "trace=openat", "-o", os.fspath(log), cli, path,
                    "--rows", "0:2:inf"], check=True, stdout=subprocess.DEVNULL)
    assert sum(f'"{path}"' in line for line in log.read_text().splitlines()) == 1
