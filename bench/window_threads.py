#!/usr/bin/env python3
"""Eight Python threads each reading a 512 x 512 window at once: does the
worker pool serve calls side by side fairly?

A benchmark, not a test. From the top of the tree, after a build and once
the benchmark binary has written its images:

    PYTHONPATH=build/python /usr/bin/python3 bench/window_threads.py [--callers 8]

For each benchmark image it times, the median of --rounds rounds:
* alone: one window read with threads=1;
* at once, threads=1: --callers threads start together (a barrier), each
  reading the window with threads=1; the time until the last returns;
* at once, default threads: the same with the module choosing the threads,
  so that every call shares the one pool.
The targets: the first at most 1.3 x alone; the second at most 1.3 x
(callers x alone / usable CPUs), with no call much slower than the others
(the slowest call over the batch's median call is printed as "slowest").
Python's floor is the same batch of calls that only wait, without the GIL,
as long as one read takes: the time CPython's threads take to pass the GIL
from one to the next as they start and return, which no module can avoid
(eight waits of 80 us take about 0.7 ms from the first start to the last
end).
Each caller reads its own window (the windows lie side by side across the
image's middle), so no two calls decode the same strips or tiles.
"""

import argparse
import os
import statistics
import sys
import threading
import time

import ovlen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import side_by_side  # noqa: E402  pylint: disable=wrong-import-position


def windows(path, callers):
    info = ovlen.info(path)
    height, width = info.shape[0], info.shape[1]
    r0 = height // 2 - 256
    across = max(1, width // 512)
    out = []
    for k in range(callers):
        c0 = (k % across) * 512
        rk = r0 + (k // across) * 512
        out.append((slice(rk, rk + 512), slice(c0, min(width, c0 + 512))))
    return out


def batch(path, regions, threads):
    """From the first call's start to the last call's end, with every call
    started together, and each call's time. Measured in the calling threads
    around the reads, so the barrier's wake-ups and the joins are left out
    (those alone added 0.6 ms to eight sleeps of 2.35 ms)."""
    barrier = threading.Barrier(len(regions) + 1)
    spans = [(0.0, 0.0)] * len(regions)

    def call(k):
        barrier.wait()
        start = time.perf_counter()
        ovlen.read(path, rows=regions[k][0], cols=regions[k][1], threads=threads)
        spans[k] = (start, time.perf_counter())

    workers = [threading.Thread(target=call, args=(k,)) for k in range(len(regions))]
    for w in workers:
        w.start()
    barrier.wait()
    for w in workers:
        w.join()
    wall = max(end for _, end in spans) - min(start for start, _ in spans)
    return wall, [end - start for start, end in spans]


def alone(path, region):
    start = time.perf_counter()
    ovlen.read(path, rows=region[0], cols=region[1], threads=1)
    return time.perf_counter() - start


def measure(path, callers, rounds):
    regions = windows(path, callers)
    one, serial, parallel, slowest, floor = [], [], [], [], []
    batch(path, regions, 1)  # warm-up: every window in the page cache
    for _ in range(rounds):
        one.append(statistics.median(alone(path, r) for r in regions))
        serial.append(batch(path, regions, 1)[0])
        wall, times = batch(path, regions, None)
        parallel.append(wall)
        slowest.append(max(times) / statistics.median(times))
        floor.append(waits(len(regions), one[-1]))
    return {k: statistics.median(v) for k, v in
            (("alone", one), ("at once, threads=1", serial),
             ("at once, default", parallel), ("slowest", slowest), ("floor", floor))}


def waits(callers, seconds):
    """The same batch of calls that each wait as long as one read takes,
    without the GIL and without work: what Python's threads cost alone."""
    barrier = threading.Barrier(callers + 1)
    spans = [(0.0, 0.0)] * callers

    def call(k):
        barrier.wait()
        start = time.perf_counter()
        time.sleep(seconds)
        spans[k] = (start, time.perf_counter())

    workers = [threading.Thread(target=call, args=(k,)) for k in range(callers)]
    for w in workers:
        w.start()
    barrier.wait()
    for w in workers:
        w.join()
    return max(end for _, end in spans) - min(start for start, _ in spans)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", nargs="+", default=side_by_side.IMAGES,
                        choices=side_by_side.IMAGES)
    parser.add_argument("--callers", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=11)
    options = parser.parse_args()
    cpus = len(os.sched_getaffinity(0))
    print(f"usable CPUs: {cpus}, load: {os.getloadavg()[0]:.2f}")
    print(f"| image | alone ms | {options.callers} at once, threads=1 ms (/ alone) "
          f"| {options.callers} at once, default ms (/ {options.callers} x alone / {cpus}) "
          "| slowest / median call | Python's floor ms |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for name in options.images:
        f = measure(side_by_side.image_path(name), options.callers, options.rounds)
        share = options.callers * f["alone"] / cpus
        print(f"| {name} | {f['alone'] * 1e3:.2f} | {f['at once, threads=1'] * 1e3:.2f} "
              f"({f['at once, threads=1'] / f['alone']:.2f}) | {f['at once, default'] * 1e3:.2f} "
              f"({f['at once, default'] / share:.2f}) | {f['slowest']:.2f} "
              f"| {f['floor'] * 1e3:.2f} |", flush=True)
    print(f"load after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
