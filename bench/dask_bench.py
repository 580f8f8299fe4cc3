#!/usr/bin/env python3
"""ovlen.dask on local clusters of 1 to 8 worker processes, against one
ovlen.read call, GDAL's multi-threaded read and tifffile's.

A benchmark, not a test. From the top of the tree, after a build:

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_bench.py

Options: --workers 1 2 4 8, --repeat 5 (each figure is the median of that
many runs, after a warm-up), --chunks 8MiB (the chunks of the cluster runs: a
byte size keeps them whole strips or tiles and gives 8 workers two chunks
each on these images; "default" for imread's own, which the largest cluster
also times beside them), --images NAME ..., --json FILE, --schedulers-only
(only one ovlen.read and Dask's schedulers in this process: no clusters, no
GDAL or tifffile).

The images, like the benchmark images of the C++ benchmark (8192 x 8192
uint16 LZW strips of 16 rows with the horizontal predictor; 6000 x 4000 RGB
deflate tiles of 256; 6000 x 4000 YCbCr JPEG tiles of 256, quality 90), are
written once into $OVLEN_DASK_BENCH_DIR (default: $TMPDIR/ovlen-dask-bench)
with tifffile and libtiff's tiffcp.

For every image it times
* reduce: the mean and a 256-bin histogram of all samples, read included;
* gather: the whole image as one NumPy array in this process;
* move (clusters only): the gather of an array already read and held by the
  workers: what joining the chunks on a worker and moving the result costs;
* fetch (clusters only): moving the held chunks to this process as they are,
  not joined;
* floor (clusters only): the reduction's graph over chunks of one element:
  what scheduling the tasks costs when reading and counting cost nothing.
The clusters start their workers with a heap that keeps memory for reuse
(REUSING_MALLOC, as the README advises); the largest runs once more with
Dask's own settings. In this process the same reduction also runs on Dask's
threaded scheduler (with as many threads as the largest cluster has
workers, and with one per core; the gather too) and on its multiprocessing
one (a pool of as many processes, started once). The base of every
speed-up is ovlen.read on one thread (threads=1); ovlen.read with its
default, every core, is timed beside it. The figures of this process also
keep the fastest and slowest run.
"""

import argparse
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

import ovlen
import ovlen.dask

VERSION = "v1"
IMAGES = {
    # name: (height, width, planes, dtype, tiffcp arguments)
    "gray16-lzw-strips": (8192, 8192, 1, numpy.uint16, ["-c", "lzw:2", "-r", "16"]),
    "rgb8-deflate-tiles": (4000, 6000, 3, numpy.uint8,
                           ["-c", "zip", "-t", "-w", "256", "-l", "256"]),
    "ycbcr-jpeg-tiles": (4000, 6000, 3, numpy.uint8,
                         ["-c", "jpeg:90", "-t", "-w", "256", "-l", "256"]),
}


# ---------------------------------------------------------------- images

def shade(height, width, planes, dtype, rows):
    """Rows of the image: each plane a gradient in its own direction, with
    noise of about 8 levels, as a sensor leaves it."""
    top = numpy.iinfo(dtype).max
    v = (numpy.arange(rows.start, rows.stop, dtype=numpy.float64) / height)[:, None]
    u = (numpy.arange(width, dtype=numpy.float64) / width)[None, :]
    gradients = [0.5 * (u + v)] if planes == 1 else [u + 0 * v, v + 0 * u, 0.5 * (u + 1 - v)]
    rng = numpy.random.default_rng(rows.start)
    out = []
    for g in gradients:
        noisy = g + (8.0 / top) * (2 * rng.random(g.shape) - 1)
        out.append(numpy.rint(numpy.clip(noisy, 0, 1) * top).astype(dtype))
    return out[0] if planes == 1 else numpy.stack(out, axis=-1)


def ensure_image(directory, name):
    import tifffile
    path = os.path.join(directory, f"{name}-{VERSION}.tif")
    if os.path.exists(path):
        return path
    height, width, planes, dtype, tiffcp = IMAGES[name]
    raw = path + ".raw.tif"
    shape = (height, width) + ((planes,) if planes > 1 else ())
    with tifffile.TiffWriter(raw) as writer:
        band = 512
        data = numpy.empty(shape, dtype)
        for y in range(0, height, band):
            data[y:y + band] = shade(height, width, planes, dtype, range(y, min(y + band, height)))
        writer.write(data, photometric="rgb" if planes == 3 else "minisblack", rowsperstrip=16)
    subprocess.run(["tiffcp", *tiffcp, raw, path + ".part"], check=True)
    os.replace(path + ".part", path)
    os.remove(raw)
    return path


# ---------------------------------------------------------------- work

def histogram(samples, slab=1 << 20):
    """256 bins over the dtype's range, counted a cache-sized slab at a time
    in the array's own memory order."""
    flat = numpy.asarray(samples).ravel(order="K")
    shift = 8 if flat.dtype == numpy.uint16 else 0
    counts = numpy.zeros(256, numpy.int64)
    for start in range(0, flat.size, slab):
        part = flat[start:start + slab]
        counts += numpy.bincount(part >> shift if shift else part, minlength=256)
    return counts


def mean(samples):
    return float(numpy.asarray(samples).mean(dtype=numpy.float64))


def reduce_numpy(image):
    return mean(image), histogram(image)


def block_histogram(block):
    return histogram(block).reshape((1,) * (block.ndim - 1) + (256,))


def block_moments(block):
    """The sum, the number and the 256-bin histogram of a chunk's samples, as
    258 numbers (float64 holds every count and integer sum here exactly)."""
    row = numpy.empty(258, numpy.float64)
    row[0] = numpy.asarray(block).sum(dtype=numpy.float64)
    row[1] = block.size
    row[2:] = histogram(block)
    return row.reshape((1,) * (block.ndim - 1) + (258,))


def reduce_dask(array):
    """The same reduction, a chunk at a time, in one task per chunk: Dask
    fuses each read into the one operation that uses it, and the chunks' rows
    of moments are summed. What array.mean() computes, without its tasks of
    its own beside those of the histogram (see reduce_two_ops)."""
    lead = tuple((1,) * len(c) for c in array.chunks[:-1])
    rows = array.map_blocks(block_moments, chunks=lead + ((258,) * len(array.chunks[-1]),),
                            meta=numpy.empty((0,) * array.ndim, numpy.float64))
    totals = rows.sum(axis=tuple(range(array.ndim - 1))).compute().reshape(-1, 258).sum(axis=0)
    return float(totals[0] / totals[1]), totals[2:].astype(numpy.int64)


def reduce_two_ops(array):
    """The reduction as a user first writes it: array.mean() and a histogram
    of map_blocks, computed together so that each chunk is read once (a
    histogram of delayed calls beside array.mean() would read every chunk
    again). A read used by two operations is a task of its own, so every
    chunk makes three tasks, and each tree of partial results its own."""
    import dask
    lead = tuple((1,) * len(c) for c in array.chunks[:-1])
    counts = array.map_blocks(block_histogram, chunks=lead + ((256,) * len(array.chunks[-1]),),
                              meta=numpy.empty((0,) * array.ndim, numpy.int64))
    counts = counts.sum(axis=tuple(range(array.ndim - 1)))
    mean, counts = dask.compute(array.mean(), counts)
    return float(mean), counts.reshape(-1, 256).sum(axis=0)


def median(function, repeat, fresh=None):
    """The median time of repeat runs of function, given fresh() when set: a
    copy of an array with new keys, so that no run finds the chunks of the
    run before still held by the cluster. Also the result, and the fastest
    and slowest run."""
    function(*(() if fresh is None else (fresh(),)))  # warm-up
    times = []
    result = None
    for _ in range(repeat):
        arguments = () if fresh is None else (fresh(),)
        start = time.perf_counter()
        result = function(*arguments)
        times.append(time.perf_counter() - start)
    return statistics.median(times), result, (min(times), max(times))


def timed(entry, key, function, repeat, fresh=None):
    """entry[key]: the median time of function as median() takes it, and
    entry[key + " range"]: the fastest and slowest run."""
    entry[key], _, entry[key + " range"] = median(function, repeat, fresh)
    return entry


# ---------------------------------------------------------------- readers

def single_process(path, repeat, peers=True):
    """One ovlen.read on one thread (the base of every speed-up), one with
    every core, Dask's schedulers in this process, and with peers GDAL and
    tifffile."""
    figures = {}
    for label, threads in (("ovlen.read", 1), ("ovlen.read, threads=None", None)):
        figures[label] = {}
        timed(figures[label], "gather", lambda t=threads: ovlen.read(path, threads=t), repeat)
        timed(figures[label], "reduce",
              lambda t=threads: reduce_numpy(ovlen.read(path, threads=t)[0]), repeat)
    schedulers(path, repeat, figures)
    if peers:
        other_readers(path, repeat, figures)
    return figures


def other_readers(path, repeat, figures):
    try:
        from osgeo import gdal
        gdal.UseExceptions()

        for threads in ("ALL_CPUS", "8"):
            def gdal_read(threads=threads):
                gdal.SetConfigOption("GDAL_NUM_THREADS", threads)
                return gdal.Open(path).ReadAsArray()

            figures[f"GDAL {threads} threads"] = {
                "gather": median(gdal_read, repeat)[0],
                "reduce": median(lambda: reduce_numpy(gdal_read()), repeat)[0]}
    except ImportError:
        pass
    import tifffile
    workers = os.cpu_count()
    try:
        tifffile.imread(path, maxworkers=workers)
    except Exception as e:  # pylint: disable=broad-except
        figures["tifffile"] = {"note": f"cannot decode: {e}"}
    else:
        figures["tifffile"] = {
            "gather": median(lambda: tifffile.imread(path, maxworkers=workers), repeat)[0],
            "reduce": median(lambda: reduce_numpy(tifffile.imread(path, maxworkers=workers)),
                           repeat)[0]}


def schedulers(path, repeat, figures):
    """The reduction on Dask's schedulers without a cluster: threads (the
    chunks read side by side in this process, on as many threads as the pool
    below has processes and on Dask's default of one per core; also the
    gather) and processes (a pool started once, every chunk's counts sent
    back to this process)."""
    import concurrent.futures
    import multiprocessing
    import dask
    from dask.graph_manipulation import clone
    array = ovlen.dask.imread(path, chunks=SCHEDULER_CHUNKS)
    for threads in sorted({SCHEDULER_PROCESSES, os.cpu_count()}):
        with dask.config.set(scheduler="threads", num_workers=threads):
            reduce_dask(array)
            entry = figures[f"ovlen.dask, threaded scheduler, {threads} threads"] = {}
            timed(entry, "reduce", reduce_dask, repeat, lambda: clone(array))
            timed(entry, "gather", lambda a: a.compute(), repeat, lambda: clone(array))
    with environment(REUSING_MALLOC), concurrent.futures.ProcessPoolExecutor(
            SCHEDULER_PROCESSES, mp_context=multiprocessing.get_context("spawn")) as pool, \
            dask.config.set(scheduler="processes", pool=pool):
        reduce_dask(array)
        timed(figures.setdefault(
            f"ovlen.dask, processes scheduler, {SCHEDULER_PROCESSES} processes", {}),
            "reduce", reduce_dask, repeat, lambda: clone(array))


# What the heap keeps for reuse in the worker processes. Dask's nanny starts
# workers with MALLOC_TRIM_THRESHOLD_=65536 (its pre-spawn-environ setting,
# which a variable of the environment overrides), and setting any malloc
# threshold also fixes glibc's mmap threshold at 128 KiB: every chunk-sized
# array or NumPy temporary is then mapped afresh and page-faulted on each use.
REUSING_MALLOC = {"MALLOC_TRIM_THRESHOLD_": str(1 << 30), "MALLOC_MMAP_THRESHOLD_": str(1 << 25)}
SCHEDULER_PROCESSES = 8
SCHEDULER_CHUNKS = "8MiB"


@contextlib.contextmanager
def environment(variables):
    """The variables set in this process's environment (which worker
    processes inherit) for the span of the block, then put back."""
    saved = {k: os.environ.get(k) for k in variables}
    os.environ.update(variables)
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                del os.environ[k]
            else:
                os.environ[k] = v


def on_cluster(paths, workers, chunks, repeat, default_too, malloc=None):
    import dask.array as da
    import distributed
    from dask.graph_manipulation import clone

    def fetch_chunks(array):
        """The held chunks moved to this process as they are, not joined."""
        client = distributed.get_client()
        return client.gather(distributed.futures_of(array))

    figures = {}
    # The malloc settings are inherited by the workers and read by the
    # nanny; the client becomes the default scheduler of the computations
    # below.
    with environment(malloc or {}), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster):
        for name, path in paths.items():
            array = ovlen.dask.imread(path, chunks=None if chunks == "default" else chunks)
            expected = reduce_numpy(ovlen.read(path)[0])
            got = reduce_dask(array)  # also the warm-up
            assert numpy.isclose(got[0], expected[0]) and (got[1] == expected[1]).all(), name

            def fresh():
                return clone(array)

            def held():
                copy = clone(array).persist()
                distributed.wait(copy)
                return copy

            floor = da.zeros(tuple(len(c) for c in array.chunks), chunks=1, dtype=array.dtype)
            figures[name] = {
                "chunks": array.npartitions,
                "floor": median(reduce_dask, repeat, lambda: clone(floor))[0],
                "reduce": median(reduce_dask, repeat, fresh)[0],
                "reduce, two ops": median(reduce_two_ops, repeat, fresh)[0],
                "gather": median(lambda a: a.compute(), repeat, fresh)[0],
                "move": median(lambda a: a.compute(), repeat, held)[0],
                "fetch": median(fetch_chunks, repeat, held)[0],
                "bytes": array.nbytes}
            if default_too:
                default = ovlen.dask.imread(path)
                figures[name]["default chunks"] = default.npartitions
                figures[name]["default reduce"] = median(reduce_dask, repeat,
                                                       lambda: clone(default))[0]
    return figures


# ---------------------------------------------------------------- stacks of files

STACK_SHAPE = (8192, 8192)
STACK_FILES = 64


def ensure_stack(directory, count):
    """count deflate-tiled 8192 x 8192 uint16 files (256 x 256 tiles, the
    horizontal predictor), file i the image of the others plus i."""
    import tifffile
    paths = [os.path.join(directory, f"stack-{VERSION}-{i:03d}.tif") for i in range(count)]
    missing = [p for p in paths if not os.path.exists(p)]
    if not missing:
        return paths
    base = shade(*STACK_SHAPE, 1, numpy.uint16, range(STACK_SHAPE[0]))
    for path in missing:
        i = paths.index(path)
        tifffile.imwrite(path + ".part", base + numpy.uint16(i), tile=(256, 256),
                         compression="zlib", predictor=True, maxworkers=os.cpu_count())
        os.replace(path + ".part", path)
    return paths


def reset_peak_rss():
    """Starts this process's peak resident memory afresh. A forked worker
    inherits its parent's peak, so the peak is reset before it is measured."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak_rss_mib():
    """This process's peak resident memory since the last reset."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def reduce_loop(paths, read):
    """The mean and histogram of every file, one file after another."""
    total, count, counts = 0.0, 0, numpy.zeros(256, numpy.int64)
    for path in paths:
        image = read(path)
        total += float(numpy.asarray(image).sum(dtype=numpy.float64))
        count += image.size
        counts += histogram(image)
    return total / count, counts


def gdal_read_all_cpus(path):
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    return gdal.Open(path).ReadAsArray()


def stack_loops(paths, repeat):
    """The loops a user writes without Dask: one ovlen.read per file on one
    thread and on every core, and GDAL with every core."""
    loops = {"ovlen.read loop, threads=1": lambda p: ovlen.read(p, threads=1)[0],
             "ovlen.read loop, every core": lambda p: ovlen.read(p)[0]}
    try:
        gdal_read_all_cpus(paths[0])
        loops["GDAL ALL_CPUS loop"] = gdal_read_all_cpus
    except ImportError:
        pass
    figures, expected = {}, None
    for label, read in loops.items():
        # Each loop runs once more than timed; the first run is the warm-up
        # that also brings every file into the page cache.
        seconds_, result, spread = median(lambda r=read: reduce_loop(paths, r), repeat)
        figures[label] = {"reduce": seconds_, "reduce range": spread}
        if expected is None:
            expected = result
        assert numpy.isclose(result[0], expected[0]) and (result[1] == expected[1]).all(), label
    return figures, expected


def stack_threaded(paths, repeat, expected, threads):
    """The reduction of the stack on Dask's threaded scheduler in this
    process, with the process's peak resident memory over the runs."""
    import dask
    from dask.graph_manipulation import clone
    array = ovlen.dask.imread(paths)
    reset_peak_rss()
    with dask.config.set(scheduler="threads", num_workers=threads):
        got = reduce_dask(array)
        assert numpy.isclose(got[0], expected[0]) and (got[1] == expected[1]).all()
        entry = {"chunks": array.npartitions}
        timed(entry, "reduce", reduce_dask, repeat, lambda: clone(array))
    entry["peak MiB"] = peak_rss_mib()
    return entry


def stack_sum_threaded(paths, repeat, threads):
    """The sum of the first 16 files: threaded scheduler against the loop of
    one-thread reads."""
    import dask
    from dask.graph_manipulation import clone
    sixteen = paths[:16]
    loop = median(lambda: sum(int(ovlen.read(p, threads=1)[0].sum(dtype=numpy.uint64))
                              for p in sixteen), repeat)
    array = ovlen.dask.imread(sixteen)
    with dask.config.set(scheduler="threads", num_workers=threads):
        summed = median(lambda a: int(a.sum(dtype=numpy.uint64).compute()), repeat,
                        lambda: clone(array))
    assert summed[1] == loop[1]
    return {"loop": loop[0], "loop range": loop[2], "threaded": summed[0],
            "threaded range": summed[2], "threads": threads}


def stack_on_cluster(paths, workers, repeat, expected):
    """The reduction of the stack on a LocalCluster of single-thread worker
    processes (malloc keeping memory for reuse, as the README advises), with
    every worker's peak resident memory."""
    import distributed
    from dask.graph_manipulation import clone
    with environment(REUSING_MALLOC), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None, silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        array = ovlen.dask.imread(paths)
        client.run(reset_peak_rss)
        got = reduce_dask(array)
        assert numpy.isclose(got[0], expected[0]) and (got[1] == expected[1]).all()
        entry = {"chunks": array.npartitions,
                 "chunk MiB": max(array.chunks[1]) * max(array.chunks[2]) * 2 / 2**20}
        timed(entry, "reduce", reduce_dask, repeat, lambda: clone(array))
        entry["peak MiB"] = max(client.run(peak_rss_mib).values())
    return entry


def stack_benchmark(directory, workers, repeat, count):
    paths = ensure_stack(directory, count)
    print(f"stack: {len(paths)} files of {STACK_SHAPE[0]} x {STACK_SHAPE[1]} uint16, "
          f"{sum(os.path.getsize(p) for p in paths) / 2**30:.1f} GiB on disk; "
          f"load {load()}", flush=True)
    figures, expected = stack_loops(paths, repeat)
    threads = max(workers)
    figures[f"threaded scheduler, {threads} threads"] = stack_threaded(paths, repeat, expected,
                                                                       threads)
    for n in workers:
        figures[f"{n} worker{'s' if n > 1 else ''}"] = stack_on_cluster(paths, n, repeat,
                                                                        expected)
    figures["sum of 16 files"] = stack_sum_threaded(paths, repeat, min(8, os.cpu_count()))
    print(f"load after: {load()}", flush=True)
    return figures


def stack_report(figures, count):
    base = figures["ovlen.read loop, threads=1"]["reduce"]
    lines = [f"\n### {count} files, mean and 256-bin histogram\n",
             "| reader | reduce s (fastest–slowest) | speed-up over the one-thread loop "
             "| peak MiB |",
             "| --- | ---: | ---: | ---: |"]
    for label, f in figures.items():
        if "reduce" not in f:
            continue
        peak = f"{f['peak MiB']:.0f}" if "peak MiB" in f else ""
        lines.append(f"| {label} | {seconds(f, 'reduce')} | {base / f['reduce']:.2f} | {peak} |")
    s = figures["sum of 16 files"]
    lines.append(f"\n16 files summed: loop of one-thread reads {seconds(s, 'loop')} s, threaded "
                 f"scheduler ({s['threads']} threads) {seconds(s, 'threaded')} s: "
                 f"{s['threaded'] / s['loop']:.3f} of the loop "
                 f"(bar {2.5 / s['threads']:.3f}).")
    return "\n".join(lines)


# ---------------------------------------------------------------- report

def load():
    return subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip()


def seconds(f, key):
    """A time, with the fastest and slowest run where they were kept."""
    spread = f.get(key + " range")
    return f"{f[key]:.3f}" + (f" ({spread[0]:.3f}–{spread[1]:.3f})" if spread else "")


def report(images, single, clusters, workers, chunks):
    lines = []
    for name in images:
        base = single[name]["ovlen.read"]
        if not clusters:
            lines.append(f"\n### {name}  (scheduler chunks: {SCHEDULER_CHUNKS})\n")
            lines.append("| reader | reduce s (fastest–slowest) | speed-up "
                         "| gather s (fastest–slowest) | speed-up |")
            lines.append("| --- | ---: | ---: | ---: | ---: |")
            for reader, f in single[name].items():
                gather = (f"{seconds(f, 'gather')} | {base['gather'] / f['gather']:.2f}"
                          if "gather" in f else " | ")
                lines.append(f"| {reader} | {seconds(f, 'reduce')} | "
                             f"{base['reduce'] / f['reduce']:.2f} | {gather} |")
            continue
        lines.append(f"\n### {name}  (cluster chunks: {chunks}, "
                     f"{clusters[workers[0]][name]['chunks']} chunks)\n")
        lines.append("| reader | reduce s | speed-up | gather s | speed-up | move s | fetch s "
                     "| fetch GB/s | floor s |")
        lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        for reader, f in single[name].items():
            if "note" in f:
                lines.append(f"| {reader} | {f['note']} | | | | | | | |")
                continue
            gather = (f"{f['gather']:.3f} | {base['gather'] / f['gather']:.2f}"
                      if "gather" in f else " | ")
            lines.append(f"| {reader} | {f['reduce']:.3f} | {base['reduce'] / f['reduce']:.2f} | "
                         f"{gather} | | | | |")
        largest = max(w for w in workers if isinstance(w, int))
        for n in workers:
            f = clusters[n][name]
            label = (f"{largest} workers, Dask's malloc settings" if n == "dask malloc"
                     else f"{n} worker{'s' if n > 1 else ''}")
            lines.append(
                f"| ovlen.dask, {label}, reduce as mean() and histogram | "
                f"{f['reduce, two ops']:.3f} | {base['reduce'] / f['reduce, two ops']:.2f} "
                "| | | | | | |")
            lines.append(
                f"| ovlen.dask, {label} | {f['reduce']:.3f} | "
                f"{base['reduce'] / f['reduce']:.2f} | {f['gather']:.3f} | "
                f"{base['gather'] / f['gather']:.2f} | {f['move']:.3f} | {f['fetch']:.3f} | "
                f"{f['bytes'] / f['fetch'] / 1e9:.2f} | {f['floor']:.3f} |")
            if "default reduce" in f:
                lines.append(
                    f"| ovlen.dask, {n} workers, default chunks ({f['default chunks']}) | "
                    f"{f['default reduce']:.3f} | {base['reduce'] / f['default reduce']:.2f} "
                    "| | | | | | |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--chunks", default="8MiB")
    parser.add_argument("--images", nargs="+", default=list(IMAGES), choices=list(IMAGES))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--stack", type=int, nargs="?", const=STACK_FILES, default=None,
                        metavar="FILES",
                        help="instead: the stack of FILES (default %d) deflate-tiled 8192 x "
                             "8192 uint16 files, reduced by the workers, the threaded "
                             "scheduler and loops of reads" % STACK_FILES)
    parser.add_argument("--schedulers-only", action="store_true",
                        help="only ovlen.read and Dask's schedulers in this process: no "
                             "clusters, no other readers")
    options = parser.parse_args()
    if not shutil.which("tiffcp"):
        sys.exit("dask_bench: needs libtiff's tiffcp (Debian: libtiff-tools)")

    directory = os.environ.get("OVLEN_DASK_BENCH_DIR") or os.path.join(
        tempfile.gettempdir(), "ovlen-dask-bench")
    os.makedirs(directory, exist_ok=True)
    if options.stack:
        figures = stack_benchmark(directory, options.workers, options.repeat, options.stack)
        print(stack_report(figures, options.stack))
        if options.json:
            with open(options.json, "w") as f:
                json.dump(figures, f, indent=1)
        return
    paths = {name: ensure_image(directory, name) for name in options.images}
    print(f"load before: {load()}", flush=True)
    print(f"cores: {os.cpu_count()}", flush=True)

    single = {name: single_process(path, options.repeat, peers=not options.schedulers_only)
              for name, path in paths.items()}
    clusters = {}
    if not options.schedulers_only:
        clusters = {n: on_cluster(paths, n, options.chunks, options.repeat,
                                  n == max(options.workers) and options.chunks != "default",
                                  REUSING_MALLOC)
                    for n in options.workers}
        clusters["dask malloc"] = on_cluster(paths, max(options.workers), options.chunks,
                                             options.repeat, False)
    print(f"load after: {load()}")
    print(report(options.images, single, clusters, options.workers + ["dask malloc"],
                 options.chunks))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"single": single, "clusters": clusters}, f, indent=1)


if __name__ == "__main__":
    main()
