#!/usr/bin/env python3
"""Describing and stacking the pages of a file of many small pages: the cost
that grows with the number of pages, not with their pixels.

A benchmark, not a test. From the top of the tree, after a build:

    PYTHONPATH=build/python /usr/bin/python3 bench/pages_bench.py [--pages 2000]

It writes --pages pages of 32 x 32 uint16 with tifffile into a temporary
directory and times, each the median of --repeat runs:
* info by index: ovlen.info for every page by its index, as one would
  without ovlen.pages (each selects its page from the start of the chain);
* pages: ovlen.pages, one pass of the chain;
* imread_pages: building ovlen.dask.imread_pages' array (describing every
  page);
* compute: computing that array on Dask's threaded scheduler (one read of
  each page).
"""

import argparse
import os
import statistics
import tempfile
import time

import dask
import numpy
import tifffile

import ovlen
import ovlen.dask


def timed(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "pages.tif")
        with tifffile.TiffWriter(path) as writer:
            for page in range(options.pages):
                writer.write(numpy.full((32, 32), page, numpy.uint16), metadata=None)
        figures = {}
        if hasattr(ovlen, "pages"):
            figures["pages"], described = timed(lambda: ovlen.pages(path), options.repeat)
            assert len(described) == options.pages
        figures["info by index"], _ = timed(
            lambda: [ovlen.info(path, index=i) for i in range(1, options.pages + 1)], 1)
        figures["imread_pages"], stack = timed(lambda: ovlen.dask.imread_pages(path),
                                               options.repeat)
        with dask.config.set(scheduler="threads"):
            figures["compute"], values = timed(stack.compute, options.repeat)
        assert values[-1, 0, 0] == options.pages - 1
    for name, seconds in figures.items():
        print(f"{name:14} {seconds:8.3f} s")


if __name__ == "__main__":
    main()
