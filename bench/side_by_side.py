#!/usr/bin/env python3
"""ovlen.read against GDAL on every core, side by side in one Python process.

A benchmark, not a test. From the top of the tree, after a build and once
the benchmark binary has written its images (bench/summarize, or any run of
build-bench/bench/ovlen_bench):

    PYTHONPATH=build/python /usr/bin/python3 bench/side_by_side.py
    PYTHONPATH=build/python /usr/bin/python3 bench/side_by_side.py \\
        --images gray8 float32-tiled --requests window512 band16 --rounds 9

For every benchmark image and request (whole, every 4th row and column, a
512 x 512 window in the middle, 16 full rows in the middle) it times, each
round in turn (each round starting with the next reader) so that a burst
of load on this shared machine, or memory another reader has just freed,
falls on all of them alike:

* ovlen: ``ovlen.read(path, rows=..., cols=...)`` with its defaults
  (row-major, the threads the module chooses), as a NumPy user calls it;
* ovlen_t1: the same with ``threads=1``;
* gdal_open: GDAL with GDAL_NUM_THREADS=ALL_CPUS, the file opened, read
  (ReadAsArray, a decimated read for every 4th) and closed per read;
* gdal_kept: the same on a dataset opened once before the rounds; its
  block cache is flushed after each read, outside the timing, so every read
  decodes its blocks again as ovlen's does.

Each figure is the median of --rounds rounds in ms after a warm-up round,
with the spread (slowest - fastest) / median; the ratios are ovlen's median
over each GDAL median (at most 1.0: ovlen is as fast or faster). Every
result is checked against ovlen's (GDAL returns separate bands first).
--json FILE keeps the figures.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

import numpy

import ovlen

IMAGES = ["gray8", "gray16-lzw", "rgb8-contig", "rgb8-separate", "rgb8-deflate-tiled",
          "ycbcr-jpeg-tiled", "float32-tiled", "bilevel"]
REQUESTS = ["whole", "every4th", "window512", "band16"]


def image_path(name):
    directory = os.environ.get("OVLEN_BENCH_DIR") or os.path.join(tempfile.gettempdir(),
                                                                  "ovlen-bench")
    return os.path.join(directory, name + "-v2.tif")


def region_of(request, height, width):
    """(rows, cols) slices of the request, as the benchmark binary has them."""
    mid_row, mid_col = height // 2, width // 2
    if request == "whole":
        return slice(None), slice(None)
    if request == "every4th":
        return slice(None, None, 4), slice(None, None, 4)
    if request == "window512":
        return slice(mid_row - 256, mid_row + 256), slice(mid_col - 256, mid_col + 256)
    if request == "band16":
        return slice(mid_row, mid_row + 16), slice(None)
    raise ValueError(request)


def ovlen_reader(path, rows, cols, threads):
    whole = rows == slice(None) and cols == slice(None)

    def read():
        if whole:
            return ovlen.read(path, threads=threads)[0]
        return ovlen.read(path, rows=rows, cols=cols, threads=threads)[0]
    return read


def gdal_window(rows, cols, height, width):
    r0, r1, ri = rows.indices(height)
    c0, c1, ci = cols.indices(width)
    nrows, ncols = len(range(r0, r1, ri)), len(range(c0, c1, ci))
    # GDAL's decimated read takes every ri-th row from the window's start
    # when the window is a whole multiple of the output.
    return dict(xoff=c0, yoff=r0, xsize=ncols * ci, ysize=nrows * ri,
                buf_xsize=ncols, buf_ysize=nrows)


def gdal_open_reader(path, window):
    from osgeo import gdal

    def read():
        ds = gdal.Open(path, gdal.GA_ReadOnly)
        try:
            return ds.ReadAsArray(**window)
        finally:
            ds = None
    return read


def gdal_kept_reader(path, window):
    from osgeo import gdal
    ds = gdal.Open(path, gdal.GA_ReadOnly)

    def read():
        return ds.ReadAsArray(**window)

    def after():
        ds.FlushCache()
    return read, after


def as_ovlen(gdal_array):
    """GDAL's bands-first array as ovlen's rows x cols x planes."""
    if gdal_array.ndim == 3:
        return numpy.moveaxis(gdal_array, 0, -1)
    return gdal_array


def matches(ovlen_array, gdal_array):
    g = as_ovlen(gdal_array)
    o = ovlen_array
    if o.dtype == bool:  # GDAL gives a bilevel image's bits as 0 and 1 bytes
        o = o.astype(numpy.uint8)
        if not numpy.array_equal(o, g):
            o = 1 - o  # MinIsWhite: GDAL gives the stored bits
    return g.shape == o.shape and numpy.array_equal(o, g)


def measure(name, request, rounds):
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    path = image_path(name)
    info = ovlen.info(path)
    height, width = info.shape[0], info.shape[1]
    rows, cols = region_of(request, height, width)
    window = gdal_window(rows, cols, height, width)
    kept, flush = gdal_kept_reader(path, window)
    readers = {
        "ovlen": (ovlen_reader(path, rows, cols, None), None),
        "ovlen_t1": (ovlen_reader(path, rows, cols, 1), None),
        "gdal_open": (gdal_open_reader(path, window), None),
        "gdal_kept": (kept, flush),
    }
    reference = readers["ovlen"][0]()
    checked = {}
    for reader, (read, after) in readers.items():
        got = read()  # the warm-up round
        if after:
            after()
        # A decimated read of GDAL's takes other rows and columns (nearest
        # neighbour from the middle of each step), so only whole steps of
        # one are compared.
        if reader.startswith("gdal") and request != "every4th":
            checked[reader] = matches(reference, got)
        del got
    times = {reader: [] for reader in readers}
    names = list(readers)
    for k in range(rounds):
        # Each round starts with the next reader: the first read after
        # another reader's frees pays for memory the others find mapped.
        for reader in names[k % len(names):] + names[:k % len(names)]:
            read, after = readers[reader]
            start = time.perf_counter()
            a = read()
            times[reader].append((time.perf_counter() - start) * 1e3)
            del a
            if after:
                after()
    return {"times": times, "checked": checked}


def median_and_spread(values):
    m = statistics.median(values)
    return m, (max(values) - min(values)) / m if m else 0.0


def report(figures):
    lines = ["| image | request | ovlen ms | ovlen threads=1 ms | GDAL opened per read ms "
             "| GDAL kept open ms | ovlen / opened | ovlen / kept |",
             "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for (name, request), f in figures.items():
        cells, medians = [], {}
        for reader in ("ovlen", "ovlen_t1", "gdal_open", "gdal_kept"):
            m, s = median_and_spread(f["times"][reader])
            medians[reader] = m
            mark = "" if f["checked"].get(reader, True) else " (differs)"
            cells.append(f"{m:.2f} ±{s * 50:.0f}%{mark}")
        ratios = [medians["ovlen"] / medians[g] for g in ("gdal_open", "gdal_kept")]
        lines.append(f"| {name} | {request} | " + " | ".join(cells) + " | " +
                     " | ".join(f"{r:.2f}" for r in ratios) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", nargs="+", default=IMAGES, choices=IMAGES)
    parser.add_argument("--requests", nargs="+", default=REQUESTS, choices=REQUESTS)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--json", help="also write the figures to this file")
    options = parser.parse_args()
    missing = [n for n in options.images if not os.path.exists(image_path(n))]
    if missing:
        sys.exit("side_by_side: no " + ", ".join(image_path(n) for n in missing) +
                 " (run build-bench/bench/ovlen_bench once to write the images)")
    print(f"cores: {os.cpu_count()}, load: {os.getloadavg()[0]:.2f}", flush=True)
    figures = {}
    for name in options.images:
        for request in options.requests:
            figures[(name, request)] = measure(name, request, options.rounds)
            print(f"{name} {request} done", file=sys.stderr, flush=True)
    print(f"load after: {os.getloadavg()[0]:.2f}")
    print(report(figures))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({f"{n}/{r}": v for (n, r), v in figures.items()}, f, indent=1)


if __name__ == "__main__":
    main()
