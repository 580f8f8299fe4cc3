#!/usr/bin/python3
"""Where Python callers' data lives: bytes in memory, their own arrays, stacks.

Three measurements, each of one build's Python package:

* ``bytes``: ``ovlen.read(data)`` of a file's bytes held in memory against
  ``ovlen.read(path)`` of the same file, whole and a 512 window, the two
  interleaved round after round (the file is in the page cache for both);
* ``out``: how far reading into the caller's array (``out=``) raises the
  process's peak resident memory beyond that array, against a read that
  makes its own array, each in a fresh process whose array is touched first;
* ``pages``: ``read_pages(path, out=stack)`` of 64 deflate pages of
  512 x 512 uint16 into a preallocated stack, against the 64 reads one by
  one and ``read_pages`` making its own stack.

Run from the repository's root, with a Release build and the benchmark
images (``ovlen_bench`` writes them to $OVLEN_BENCH_DIR or /tmp/ovlen-bench)::

    /usr/bin/python3 bench/python_sources_bench.py --build build-bench
    /usr/bin/python3 bench/python_sources_bench.py --build build-bench --quick

It prints a markdown table per measurement, medians with the spread
(lowest to highest) over the rounds.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

IMAGES = ["gray8", "rgb8-deflate-tiled", "gray16-lzw"]


def spread(values, scale=1.0):
    values = [v * scale for v in values]
    return "%.3g (%.3g–%.3g)" % (statistics.median(values), min(values), max(values))


def time_calls(call, repeats):
    start = time.perf_counter()
    for _ in range(repeats):
        call()
    return (time.perf_counter() - start) / repeats


def bytes_against_path(ovlen, side_by_side, images, rounds):
    print("| image | request | path ms | bytes ms | bytes / path |")
    print("|---|---|--:|--:|--:|")
    for path in images:
        with open(path, "rb") as f:
            data = f.read()
        height, width = ovlen.info(path).shape[:2]
        for request in ["whole", "window512"]:
            rows, cols = side_by_side.region_of(request, height, width)
            kwargs = dict(rows=rows, cols=cols)
            repeats = 3 if request == "whole" else 50
            times = {"path": [], "bytes": []}
            for r in range(rounds):
                order = [("path", path), ("bytes", data)]
                for name, source in order if r % 2 == 0 else order[::-1]:
                    times[name].append(time_calls(lambda: ovlen.read(source, **kwargs), repeats))
            ratio = statistics.median(times["bytes"]) / statistics.median(times["path"])
            print("| %s | %s | %s | %s | %.2f |" % (os.path.basename(path), request,
                                                   spread(times["path"], 1e3),
                                                   spread(times["bytes"], 1e3), ratio))


# Run in a fresh process so that its peak resident memory is this read's.
# VmHWM, not getrusage: a child's ru_maxrss starts at its parent's peak.
PEAK_PROBE = r"""
import sys
import numpy, ovlen
def peak():
    with open("/proc/self/status") as status:
        line = next(l for l in status if l.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024
path, how = sys.argv[1], sys.argv[2]
info = ovlen.info(path)
out = numpy.empty(info.shape, info.dtype)
out.fill(0)
before = peak()
if how == "out":
    ovlen.read(path, out=out)
else:
    image = ovlen.read(path)[0]
after = peak()
print(out.nbytes, after - before)
"""


def peak_growth(python_path, path, how, threads_env):
    env = dict(os.environ, PYTHONPATH=python_path, **threads_env)
    done = subprocess.run([sys.executable, "-c", PEAK_PROBE, path, how], env=env, check=True,
                          capture_output=True, text=True)
    nbytes, grew = (int(v) for v in done.stdout.split())
    return nbytes, grew


def out_peak(python_path, images, rounds):
    print("| image | array MB | out= growth MB | out= growth / array | new array growth MB |")
    print("|---|--:|--:|--:|--:|")
    for path in images:
        grew = {"out": [], "new": []}
        for _ in range(rounds):
            for how in grew:
                nbytes, g = peak_growth(python_path, path, how, {})
                grew[how].append(g)
        print("| %s | %.1f | %s | %.3f | %s |" % (os.path.basename(path), nbytes / 1e6,
                                                  spread(grew["out"], 1e-6),
                                                  statistics.median(grew["out"]) / nbytes,
                                                  spread(grew["new"], 1e-6)))


def pages_file(numpy, tifffile, directory):
    path = os.path.join(directory, "pages64.tif")
    rng = numpy.random.default_rng(1)
    with tifffile.TiffWriter(path) as writer:
        for _ in range(64):
            writer.write(rng.integers(0, 4000, (512, 512), dtype=numpy.uint16),
                         compression="zlib")
    return path


def pages_into_stack(ovlen, numpy, path, rounds):
    stack = ovlen.read_pages(path)
    out = numpy.empty_like(stack)
    times = {"read_pages(out=)": [], "read_pages": [], "64 reads": []}
    for _ in range(rounds):
        times["read_pages(out=)"].append(time_calls(lambda: ovlen.read_pages(path, out=out), 1))
        times["64 reads"].append(
            time_calls(lambda: [ovlen.read(path, index=i + 1) for i in range(64)], 1))
        times["read_pages"].append(time_calls(lambda: ovlen.read_pages(path), 1))
    sum_of_reads = statistics.median(times["64 reads"])
    print("| call | ms | / 64 reads |")
    print("|---|--:|--:|")
    for name, values in times.items():
        print("| %s | %s | %.2f |" % (name, spread(values, 1e3),
                                      statistics.median(values) / sum_of_reads))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-bench", help="the build whose package is timed")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--quick", action="store_true", help="one image, three rounds")
    args = parser.parse_args()
    python_path = os.path.abspath(os.path.join(args.build, "python"))
    sys.path.insert(0, python_path)
    import numpy
    import tifffile
    import ovlen
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import side_by_side

    images = [side_by_side.image_path(name) for name in IMAGES]
    rounds = args.rounds
    if args.quick:
        images, rounds = images[:1], 3
    print("## bytes in memory against the path\n")
    bytes_against_path(ovlen, side_by_side, images, rounds)
    print("\n## out=: peak resident memory beyond the caller's array\n")
    out_peak(python_path, images, rounds)
    print("\n## read_pages of 64 pages into a preallocated stack\n")
    with tempfile.TemporaryDirectory() as directory:
        pages_into_stack(ovlen, numpy, pages_file(numpy, tifffile, directory), rounds)


if __name__ == "__main__":
    main()
