#!/usr/bin/env python3
"""Walking, describing and stacking the pages of a file of many small pages:
the cost that grows with the number of pages, not with their pixels, beside
tifffile's walk of the same file.

A benchmark, not a test. From the top of the tree, after a build:

    /usr/bin/python3 bench/pages_bench.py [--pages 2000] [--repeat 5]
    /usr/bin/python3 bench/pages_bench.py --pages 20000 --build OLD_BUILD --build build

It writes --pages pages of 32 x 32 uint16 with tifffile into a temporary
directory and times, each --repeat times, interleaved (each round runs every
case once, in an order that turns from round to round, so that the
machine's drift and load hit every case alike):
* tifffile: tifffile.TiffFile(path) with every page parsed, the shape,
  dtype and offset of each;
* --list: the CLI's ovlen --list FILE, a process of its own, its listing to
  /dev/null;
* pages: ovlen.pages, one pass of the chain;
* imread_pages: building ovlen.dask.imread_pages' array (describing every
  page);
* compute: computing that array on Dask's threaded scheduler (one read of
  each page); left out with --no-compute;
* info by index (once, and only up to --info-pages pages: each call selects
  its page from the start of the chain, so the whole costs n^2/2 directory
  reads): ovlen.info for every page by its index, as one would without
  ovlen.pages.
The ovlen cases run for each --build (default: build/), the Python ones in a
worker process of that build's python/ (LD_LIBRARY_PATH set to the build, so
a copy of a build's files in a folder of its own works too). It prints each
case's median, fastest and slowest run, and the median's ratio to
tifffile's.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_CASES = ["pages", "imread_pages", "compute"]


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def worker():
    """Runs in a process of its own with one build's package on PYTHONPATH:
    times one case for each line of stdin (JSON: case, path, pages) and
    answers with its seconds."""
    import dask  # pylint: disable=import-outside-toplevel
    import ovlen  # pylint: disable=import-outside-toplevel
    import ovlen.dask  # pylint: disable=import-outside-toplevel
    print(json.dumps({"package": os.path.dirname(ovlen.__file__)}), flush=True)
    stacks = {}
    for line in sys.stdin:
        q = json.loads(line)
        path, pages = q["path"], q["pages"]
        if q["case"] == "pages":
            seconds, described = timed(lambda: ovlen.pages(path))
            assert len(described) == pages
        elif q["case"] == "imread_pages":
            seconds, stack = timed(lambda: ovlen.dask.imread_pages(path))
            assert stack.shape == (pages, 32, 32)
            stacks[path] = stack
        elif q["case"] == "compute":
            stack = stacks.get(path)
            if stack is None:
                stack = ovlen.dask.imread_pages(path)
            with dask.config.set(scheduler="threads"):
                seconds, values = timed(stack.compute)
            assert values[-1, 0, 0] == pages - 1
        elif q["case"] == "info by index":
            seconds, _ = timed(lambda: [ovlen.info(path, index=i) for i in range(1, pages + 1)])
        print(json.dumps({"seconds": seconds}), flush=True)


class Build:
    """One build's worker process and CLI program."""

    def __init__(self, directory):
        self.name = os.path.abspath(directory)
        env = dict(os.environ)
        env["PYTHONPATH"] = os.path.join(directory, "python")
        env["LD_LIBRARY_PATH"] = os.path.abspath(directory)
        self.env = env
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                        text=True)
        self.package = json.loads(self.process.stdout.readline())["package"]
        candidates = [os.path.join(directory, "ovlen"), os.path.join(directory, "cli", "ovlen")]
        self.cli = next((c for c in candidates if os.path.isfile(c)), None)

    def run(self, case, path, pages):
        if case == "--list":
            start = time.perf_counter()
            with open(os.devnull, "w") as null:
                subprocess.run([self.cli, "--list", path], stdout=null, env=self.env, check=True)
            return time.perf_counter() - start
        self.process.stdin.write(json.dumps({"case": case, "path": path, "pages": pages}) + "\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())["seconds"]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def tifffile_walk(path, pages):
    import tifffile  # pylint: disable=import-outside-toplevel
    start = time.perf_counter()
    with tifffile.TiffFile(path) as tif:
        walked = [(page.shape, page.dtype, page.offset) for page in tif.pages]
    seconds = time.perf_counter() - start
    assert len(walked) == pages
    return seconds


def write_pages(path, pages):
    import numpy  # pylint: disable=import-outside-toplevel
    import tifffile  # pylint: disable=import-outside-toplevel
    with tifffile.TiffWriter(path) as writer:
        for page in range(pages):
            writer.write(numpy.full((32, 32), page, numpy.uint16), metadata=None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--build", action="append",
                        help="a build folder (repeatable; default: build/)")
    parser.add_argument("--no-compute", action="store_true")
    parser.add_argument("--info-pages", type=int, default=2000,
                        help="time info by index only up to this many pages")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.worker:
        worker()
        return
    builds = [Build(b) for b in options.build or [os.path.join(HERE, "..", "build")]]
    ovlen_cases = ["--list"] + [c for c in PYTHON_CASES
                                if not (options.no_compute and c == "compute")]
    cases = [("tifffile", None)] + [(c, b) for c in ovlen_cases for b in builds]
    times = {case: [] for case in cases}
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "pages.tif")
        write_pages(path, options.pages)
        for round_ in range(options.repeat):
            turned = cases[round_ % len(cases):] + cases[:round_ % len(cases)]
            for case, build in turned:
                seconds = (tifffile_walk(path, options.pages) if build is None
                           else build.run(case, path, options.pages))
                times[(case, build)].append(seconds)
        if options.pages <= options.info_pages:
            for build in builds:
                times[("info by index", build)] = [
                    build.run("info by index", path, options.pages)]
    for build in builds:
        build.close()

    print(f"{options.pages} pages of 32 x 32 uint16, {options.repeat} runs each, interleaved")
    for number, build in enumerate(builds):
        print(f"build {number}: {build.package}, {build.cli}")
    tifffile_median = statistics.median(times[("tifffile", None)])
    print(f"{'case':16} {'build':>5} {'median s':>9} {'fastest':>8} {'slowest':>8} "
          f"{'/tifffile':>9}")
    for (case, build), samples in times.items():
        median = statistics.median(samples)
        label = "" if build is None else str(builds.index(build))
        print(f"{case:16} {label:>5} {median:9.3f} {min(samples):8.3f} {max(samples):8.3f} "
              f"{median / tifffile_median:9.2f}")


if __name__ == "__main__":
    main()
