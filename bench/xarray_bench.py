#!/usr/bin/env python3
"""Every 4th row and column through xarray's backend "ovlen", against the
same ovlen.read and against reading the whole image and slicing it.

A benchmark, not a test. From the top of the tree, after a build and once
the benchmark binary has written its images (bench/summarize, or any run of
build-bench/bench/ovlen_bench):

    PYTHONPATH=build/python /usr/bin/python3 bench/xarray_bench.py
    PYTHONPATH=build/python /usr/bin/python3 bench/xarray_bench.py --quick
    PYTHONPATH=build/python /usr/bin/python3 bench/xarray_bench.py \\
        --images gray8 rgb8-deflate-tiled --rounds 21 --threads 1

Needs Debian's python3-xarray (scripts/bootstrap installs it). For each
image (the benchmark binary's, in $OVLEN_BENCH_DIR or /tmp/ovlen-bench;
without any, a 8192 x 8192 uint8 image of deflate tiles of 256 written with
tifffile into a temporary folder) it times, each round in turn (in an
order shuffled anew each round, so that a burst of load on this shared
machine, and what the case before leaves behind, fall on every case
alike):

* isel: ``xarray.open_dataset(path, engine="ovlen").image.isel(y=slice(None,
  None, 4), x=slice(None, None, 4)).values``, the open included (the engine
  class itself where the package is not installed, which is the same
  backend);
* kept: the same isel of a Dataset opened once, before the rounds (each
  isel makes its own read: nothing is cached between them);
* read: ``ovlen.read(path, rows=slice(None, None, 4), cols=slice(None, None,
  4))``;
* whole: ``ovlen.read(path)[0][::4, ::4]``, the whole image read, then
  sliced (a view).

Every case reads with --threads (default: the module's, every core). Each
figure is the median of --rounds rounds in ms after a warm-up round that
checks every case's array against the read's, with the spread (slowest -
fastest) / median as ±half of it; the ratios are each median over read's.
The target: isel at most 1.1 x read, and far below whole. The open
describes the file (one more open of it and read of its directory) and
xarray builds a Dataset: about 0.1 to 0.3 ms here, which a read of about a
millisecond does not hide; kept shows the selection alone. --quick: one
image (rgb8-deflate-tiled, or the written one), 5 rounds. --json FILE keeps
the figures.
"""

import argparse
import json
import os
import random
import sys
import tempfile
import time

import numpy
import xarray

import ovlen
import ovlen.xarray

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side  # noqa: E402  pylint: disable=wrong-import-position

STEP = slice(None, None, 4)
CASES = ["isel", "kept", "read", "whole"]
QUICK_IMAGE = "rgb8-deflate-tiled"
WRITTEN = "written-tiled"


def engine():
    """The registered name where pip installed the package, else the class."""
    if "ovlen" in xarray.backends.list_engines():
        return "ovlen"
    return ovlen.xarray.OvlenBackendEntrypoint


def readers(path, threads):
    chosen = engine()
    opened = xarray.open_dataset(path, engine=chosen, threads=threads)

    def isel(path):
        dataset = xarray.open_dataset(path, engine=chosen, threads=threads)
        return dataset.image.isel(y=STEP, x=STEP).values

    def kept(_):
        return opened.image.isel(y=STEP, x=STEP).values

    def read(path):
        return ovlen.read(path, rows=STEP, cols=STEP, threads=threads)[0]

    def whole(path):
        return ovlen.read(path, threads=threads)[0][STEP, STEP]

    return {"isel": isel, "kept": kept, "read": read, "whole": whole}


def measure(path, rounds, threads):
    """{case: [seconds of each round]}, after a warm-up round that checks
    every case's array against read's."""
    cases = readers(path, threads)
    reference = cases["read"](path)
    for name, case in cases.items():
        got = case(path)
        if got.shape != reference.shape or got.dtype != reference.dtype or not numpy.array_equal(
                got, reference):
            raise SystemExit(f"xarray_bench: {name} of {path} differs from ovlen.read's")
    times = {name: [] for name in CASES}
    for k in range(rounds):
        # A new order each round, not a turning one: a case that frees a
        # large array (whole) leaves the next one fresh pages and cold
        # caches to pay for, so no case may always follow it.
        order = list(CASES)
        random.Random(k).shuffle(order)
        for name in order:
            start = time.perf_counter()
            result = cases[name](path)
            times[name].append(time.perf_counter() - start)
            del result
    return times


def written_image(directory):
    """A large tiled file, for a machine without the benchmark's images."""
    import tifffile  # pylint: disable=import-outside-toplevel
    path = os.path.join(directory, WRITTEN + "-v2.tif")
    rows = numpy.arange(8192, dtype=numpy.uint32)[:, None]
    noise = numpy.random.default_rng(7).integers(0, 8, (8192, 8192), dtype=numpy.uint32)
    image = ((rows + numpy.arange(8192, dtype=numpy.uint32)) // 64 + noise).astype(numpy.uint8)
    tifffile.imwrite(path, image, tile=(256, 256), compression="zlib")
    return path


def report(figures):
    lines = ["| image | isel ms | kept ms | read ms | whole ms | isel / read | kept / read "
             "| whole / read |",
             "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for name, times in figures.items():
        medians, cells = {}, []
        for case in CASES:
            m, s = side_by_side.median_and_spread(times[case])
            medians[case] = m
            cells.append(f"{m * 1e3:.2f} ±{s * 50:.0f}%")
        lines.append(f"| {name} | " + " | ".join(cells) +
                     f" | {medians['isel'] / medians['read']:.2f}"
                     f" | {medians['kept'] / medians['read']:.2f}"
                     f" | {medians['whole'] / medians['read']:.1f} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--image-dir", default=os.environ.get("OVLEN_BENCH_DIR") or os.path.join(
        tempfile.gettempdir(), "ovlen-bench"))
    parser.add_argument("--images", nargs="+",
                        help="names of <image-dir>/NAME-v2.tif (default: every one there)")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--json")
    options = parser.parse_args()

    def path_of(name):
        return os.path.join(options.image_dir, name + "-v2.tif")

    names = options.images or [n for n in side_by_side.IMAGES if os.path.exists(path_of(n))]
    if options.quick:
        names = names if options.images else [n for n in names if n == QUICK_IMAGE]
        options.rounds = min(options.rounds, 5)
    with tempfile.TemporaryDirectory() as scratch:
        paths = {name: path_of(name) for name in names}
        if not paths:
            print(f"no benchmark images in {options.image_dir}: writing {WRITTEN}", flush=True)
            paths = {WRITTEN: written_image(scratch)}
        print(f"engine: {engine()!r}, threads: {options.threads}, rounds: {options.rounds}, "
              f"load: {os.getloadavg()[0]:.2f}", flush=True)
        figures = {name: measure(path, options.rounds, options.threads)
                   for name, path in paths.items()}
    print(report(figures))
    print(f"load after: {os.getloadavg()[0]:.2f}")
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"threads": options.threads, "figures": figures}, f, indent=1)


if __name__ == "__main__":
    main()
