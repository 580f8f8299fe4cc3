#!/usr/bin/env python3
"""Eight Python threads each reading a file of its own at the same time
(ovlen.read with threads=1), against the same eight reads one after another
on one thread.

A benchmark, not a test. From the top of the tree, after a build:

    PYTHONPATH=build/python /usr/bin/python3 bench/python_threads.py

The images are those of bench/dask_bench.py (written on first use into the
same folder, $OVLEN_DASK_BENCH_DIR or $TMPDIR/ovlen-dask-bench), each copied
once per thread so that every thread reads its own file; all of them are
read once before timing, so they come from the page cache. Each figure is
the median of --repeat runs (default 11) after a warm-up, with the fastest
and slowest run. Options: --threads 8, --repeat 11, --images NAME ...,
--json FILE.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

import ovlen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dask_bench  # noqa: E402  pylint: disable=wrong-import-position


def copies(directory, name, count):
    """count files of the image, one per thread."""
    source = dask_bench.ensure_image(directory, name)
    paths = []
    for i in range(count):
        path = f"{source[:-len('.tif')]}-copy{i}.tif"
        if not os.path.exists(path) or os.path.getsize(path) != os.path.getsize(source):
            shutil.copyfile(source, path + ".part")
            os.replace(path + ".part", path)
        paths.append(path)
    return paths


def timed(function, repeat):
    function()  # warm-up
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return {"median": statistics.median(times), "fastest": min(times), "slowest": max(times)}


def measure(paths, repeat):
    def read(path):
        image, _, _ = ovlen.read(path, threads=1)
        return image.nbytes

    with concurrent.futures.ThreadPoolExecutor(len(paths)) as pool:
        list(pool.map(read, paths))  # every thread started, every file in the page cache
        return {
            "one after another": timed(lambda: [read(p) for p in paths], repeat),
            "side by side": timed(lambda: list(pool.map(read, paths)), repeat),
            "one read": timed(lambda: read(paths[0]), repeat),
        }


def report(figures, count):
    lines = [f"| image | {count} reads one after another s | {count} threads at once s "
             "| speed-up | one read s |",
             "| --- | ---: | ---: | ---: | ---: |"]

    def cell(f):
        return f"{f['median']:.3f} ({f['fastest']:.3f}–{f['slowest']:.3f})"

    for name, f in figures.items():
        serial, parallel = f["one after another"], f["side by side"]
        lines.append(f"| {name} | {cell(serial)} | {cell(parallel)} | "
                     f"{serial['median'] / parallel['median']:.2f} | {cell(f['one read'])} |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=11)
    parser.add_argument("--images", nargs="+", default=list(dask_bench.IMAGES),
                        choices=list(dask_bench.IMAGES))
    parser.add_argument("--json", help="also write the figures to this file")
    options = parser.parse_args()
    if not shutil.which("tiffcp"):
        sys.exit("python_threads: needs libtiff's tiffcp (Debian: libtiff-tools)")

    directory = os.environ.get("OVLEN_DASK_BENCH_DIR") or os.path.join(
        tempfile.gettempdir(), "ovlen-dask-bench")
    os.makedirs(directory, exist_ok=True)
    files = {name: copies(directory, name, options.threads) for name in options.images}
    print(f"load before: {dask_bench.load()}", flush=True)
    print(f"cores: {os.cpu_count()}", flush=True)
    figures = {name: measure(paths, options.repeat) for name, paths in files.items()}
    print(f"load after: {dask_bench.load()}")
    print(report(figures, options.threads))
    if options.json:
        with open(options.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
