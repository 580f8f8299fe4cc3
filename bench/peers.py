"""The peer readers' side of bench/peers: each reader reads every benchmark
request the way its users would, timed as it hands back its array and again
after numpy.asfortranarray has made that the column-major [rows, cols,
planes] array ovlen returns. ovlen's figures come from the benchmark binary:
its one-thread read (ovlen) for every reader, and its read on every core
(ovlen_tall, threads=0) for the readers that use every core.
"""
import argparse
import ctypes
import ctypes.util
import json
import math
import os
import statistics
import subprocess
import sys
import time

import numpy as np


# ---------------------------------------------------------------- requests

def out_count(axis):
    start, incr, stop = axis
    return (stop - start) // incr + 1


def select(a, req, planes_first):
    """The request's rows and columns of a whole-image array (a view)."""
    (r0, ri, r1), (c0, ci, c1) = req["rows"], req["cols"]
    rows, cols = slice(r0, r1 + 1, ri), slice(c0, c1 + 1, ci)
    return a[:, rows, cols] if planes_first else a[rows, cols]


def to_columns(a, planes_first):
    """The column-major [rows, cols, planes] copy a user would make."""
    if planes_first and a.ndim == 3:
        a = a.transpose(1, 2, 0)
    return np.asfortranarray(a)


# ---------------------------------------------------------------- readers
# Each reader: read(image, req) -> (array as returned, planes_first).

def tifffile_reader(maxworkers=None):
    """tifffile as called by default (maxworkers None: up to half the cores),
    or decoding on at most maxworkers threads."""
    def read(image, req):
        import tifffile
        with tifffile.TiffFile(image["path"]) as tf:
            page = tf.pages[0]
            a = page.asarray(maxworkers=maxworkers)
            # tifffile keeps separate planes first.
            planes_first = a.ndim == 3 and page.planarconfig == 2
        return (a if req["whole"] else select(a, req, planes_first)), planes_first
    return read


def pillow_read(image, req):
    from PIL import Image
    with Image.open(image["path"]) as im:
        a = np.asarray(im)
    return (a if req["whole"] else select(a, req, False)), False


def gdal_reader(threads):
    def read(image, req):
        from osgeo import gdal
        gdal.UseExceptions()
        gdal.SetConfigOption("GDAL_NUM_THREADS", threads)
        ds = gdal.Open(image["path"], gdal.GA_ReadOnly)
        try:
            (r0, _, r1), (c0, _, c1) = req["rows"], req["cols"]
            # A smaller buffer than the window is GDAL's decimated read
            # (nearest neighbour).
            a = ds.ReadAsArray(c0, r0, c1 - c0 + 1, r1 - r0 + 1,
                               buf_xsize=out_count(req["cols"]),
                               buf_ysize=out_count(req["rows"]))
        finally:
            ds = None  # closing drops the dataset's blocks from GDAL's cache
        return a, a.ndim == 3
    return read


class Vips:
    """libvips through its C interface (Debian packages no Python binding of
    it): load, crop and subsample, then write to memory."""

    FORMATS = {0: np.uint8, 1: np.int8, 2: np.uint16, 3: np.int16, 4: np.uint32,
               5: np.int32, 6: np.float32, 8: np.float64}

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("vips") or "libvips.so.42")
        self.gobject = ctypes.CDLL(ctypes.util.find_library("gobject-2.0"))
        self.glib = ctypes.CDLL(ctypes.util.find_library("glib-2.0"))
        lib = self.lib
        if lib.vips_init(b"ovlen-peers") != 0:
            raise RuntimeError("vips_init failed")
        lib.vips_cache_set_max(0)  # no reuse of an earlier run's pixels
        lib.vips_image_new_from_file.restype = ctypes.c_void_p
        lib.vips_image_write_to_memory.restype = ctypes.c_void_p
        lib.vips_image_write_to_memory.argtypes = [ctypes.c_void_p,
                                                   ctypes.POINTER(ctypes.c_size_t)]
        for f in ("width", "height", "bands", "format"):
            getattr(lib, "vips_image_get_" + f).argtypes = [ctypes.c_void_p]
        lib.vips_error_buffer.restype = ctypes.c_char_p
        self.gobject.g_object_unref.argtypes = [ctypes.c_void_p]
        self.glib.g_free.argtypes = [ctypes.c_void_p]
        self.buffers = []

    def check(self, ok):
        if not ok:
            raise RuntimeError(self.lib.vips_error_buffer().decode(errors="replace").strip())

    def reader(self, threads):
        def read(image, req):
            lib = self.lib
            self.release()
            lib.vips_concurrency_set(threads)
            images = []
            try:
                img = lib.vips_image_new_from_file(image["path"].encode(), None)
                self.check(img)
                images.append(img)
                if not req["whole"]:
                    (r0, ri, r1), (c0, ci, c1) = req["rows"], req["cols"]
                    out = ctypes.c_void_p()
                    self.check(lib.vips_crop(ctypes.c_void_p(img), ctypes.byref(out),
                                             c0, r0, c1 - c0 + 1, r1 - r0 + 1, None) == 0)
                    img = out.value
                    images.append(img)
                    if ri > 1 or ci > 1:
                        out = ctypes.c_void_p()
                        self.check(lib.vips_subsample(ctypes.c_void_p(img), ctypes.byref(out),
                                                      ci, ri, None) == 0)
                        img = out.value
                        images.append(img)
                size = ctypes.c_size_t()
                ptr = lib.vips_image_write_to_memory(img, ctypes.byref(size))
                self.check(ptr)
                self.buffers.append(ptr)
                h, w = lib.vips_image_get_height(img), lib.vips_image_get_width(img)
                bands, fmt = lib.vips_image_get_bands(img), lib.vips_image_get_format(img)
            finally:
                for i in reversed(images):
                    self.gobject.g_object_unref(i)
            raw = (ctypes.c_uint8 * size.value).from_address(ptr)
            a = np.frombuffer(raw, dtype=self.FORMATS[fmt])
            a = a.reshape((h, w, bands) if bands > 1 else (h, w))
            return a, False
        return read

    def release(self):
        """Frees the pixel buffers of earlier reads (their arrays are gone)."""
        for p in self.buffers:
            self.glib.g_free(p)
        self.buffers = []


# ---------------------------------------------------------------- timing

def time_reader(read, image, req, reps, slow_s):
    """Medians (returned, +fortran) in ms and the run count, or an error."""
    def once():
        t0 = time.perf_counter()
        a, planes_first = read(image, req)
        t1 = time.perf_counter()
        f = to_columns(a, planes_first)
        t2 = time.perf_counter()
        shape = f.shape
        del a, f
        return (t1 - t0) * 1e3, (t2 - t0) * 1e3, shape

    try:
        first = once()  # warms the file cache and the reader's imports
    except Exception as e:  # a reader that cannot read this image
        return {"error": "%s: %s" % (type(e).__name__, str(e).splitlines()[0][:60])}
    slow = first[1] / 1e3 > slow_s
    runs = [first] if slow else [once() for _ in range(reps)]
    return {"returned": statistics.median(r[0] for r in runs),
            "fortran": statistics.median(r[1] for r in runs),
            "runs": len(runs), "slow": slow, "shape": list(runs[-1][2])}


# ovlen's benchmarks the peers are held against: on one thread (no
# "threads"), and on every core (threads=0); each column-major and row-major
# ("order" "C", what the Python host asks for by default).
OVLEN_ONE, OVLEN_ALL = "ovlen", "ovlen_tall"
OVLEN_C_ONE, OVLEN_C_ALL = "ovlen_c", "ovlen_c_tall"
OVLEN_VARIANTS = (OVLEN_ONE, OVLEN_ALL, OVLEN_C_ONE, OVLEN_C_ALL)


def ovlen_medians(bench, reps, images, requests):
    """{(image, request, variant): median ms} for the OVLEN_VARIANTS."""
    filt = "^(%s)/(%s)/(%s)/" % ("|".join(i["image"] for i in images), "|".join(requests),
                                 "|".join(OVLEN_VARIANTS))
    cmd = [bench, "--benchmark_format=json", "--benchmark_filter=" + filt,
           "--benchmark_repetitions=%d" % reps]
    print("running: " + " ".join(cmd), file=sys.stderr)
    run = json.loads(subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout)
    times = {}
    for b in run["benchmarks"]:
        if b.get("run_type") == "iteration" and not b.get("error_occurred"):
            image, request, variant = b["run_name"].split("/")[:3]
            times.setdefault((image, request, variant), []).append(b["real_time"])  # ms
    return {k: statistics.median(v) for k, v in times.items()}


def fmt_ms(v):
    return "%.3f" % v if v < 1 else "%.1f" % v if v < 100 else "%.0f" % v


def print_table(rows):
    headers = ["image", "request", "reader", "returned ms", "+fortran ms",
               "returned/ovlen", "+fortran/ovlen", "note"]
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *rows)]
    def line(r):
        return "  ".join(str(x).rjust(w) if 3 <= i <= 6 else str(x).ljust(w)
                         for i, (x, w) in enumerate(zip(r, widths)))
    print(line(headers))
    print("  ".join("-" * w for w in widths))
    last = None
    for r in rows:
        if last and r[0:2] != last:
            print()
        last = r[0:2]
        print(line(r))


def long_rows(record, slow_s, base="ovlen_ms", base_name="ovlen"):
    """One row per reader, after ovlen's own: times, and ratios to the
    ovlen median in t[base]."""
    rows, seen = [], set()
    for t in record:
        key = (t["image"], t["request"])
        o = t.get(base)
        if key not in seen:
            seen.add(key)
            rows.append([t["image"], t["request"], base_name, fmt_ms(o) if o else "-",
                         fmt_ms(o) if o else "-", "1.00", "1.00", "benchmark binary"])
        if "error" in t:
            rows.append([t["image"], t["request"], t["reader"], "-", "-", "-", "-", t["error"]])
            continue
        ratio = lambda v: "%.2f" % (v / o) if o else "-"
        note = "timed once: over %g s" % slow_s if t.get("slow") else ""
        rows.append([t["image"], t["request"], t["reader"], fmt_ms(t["returned"]),
                     fmt_ms(t["fortran"]), ratio(t["returned"]), ratio(t["fortran"]), note])
    return rows


def print_matrix(record, base="ovlen_ms", base_name="ovlen"):
    """One line per image and request: ovlen's median (t[base]), then for
    each reader its time as it returns its array and to the column-major
    array, both as multiples of ovlen's."""
    readers = list(dict.fromkeys(t["reader"] for t in record))
    cells = {}
    for t in record:
        o = t.get(base)
        cells[(t["image"], t["request"], t["reader"])] = (
            "n/a" if "error" in t or not o else
            "%.2f / %.2f" % (t["returned"] / o, t["fortran"] / o))
    keys = list(dict.fromkeys((t["image"], t["request"], t.get(base)) for t in record))
    headers = ["image", "request", base_name + " ms"] + readers
    rows = [[i, r, fmt_ms(o) if o else "-"] + [cells.get((i, r, n), "-") for n in readers]
            for i, r, o in keys]
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *rows)]
    def line(r):
        return "  ".join(str(x).rjust(w) if i >= 2 else str(x).ljust(w)
                         for i, (x, w) in enumerate(zip(r, widths)))
    print(line(headers))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


def print_report(record, reps, slow_s):
    print("Medians over %d runs after one warm-up run; ratios to ovlen's median." % reps)
    print("tifffile and Pillow decode the whole image and slice it; GDAL and libvips")
    print("read the window (decimated reads: GDAL nearest-neighbour buffer, vips subsample).")
    print()
    print_table(long_rows(record, slow_s))
    print()
    print("Each reader's time as it returns its array / to the column-major [rows, cols,")
    print("planes] array, as multiples of ovlen's median:")
    print()
    print_matrix(record)

    threaded = [t for t in record if t.get("every_core")]
    if not threaded:
        return  # a run saved before the rows on every core
    print()
    print("On every core: ovlen with threads=0 against the peers that use every core,")
    print("as multiples of ovlen's threads=0 median (ovlen all threads):")
    print()
    print_table(long_rows(threaded, slow_s, "ovlen_all_ms", "ovlen all threads"))
    print()
    print_matrix(threaded, "ovlen_all_ms", "ovlen all threads")

    if not any(t.get("ovlen_c_ms") for t in record):
        return  # a run saved before the row-major rows
    print()
    print("Row-major: ovlen with order C (the Python host's default) against each reader")
    print("as it returns its array (the first ratio of each cell; every peer returns C")
    print("order), as multiples of ovlen's order C median; on one thread:")
    print()
    print_matrix(record, "ovlen_c_ms", "ovlen C")
    print()
    print("and on every core (ovlen order C, threads=0):")
    print()
    print_matrix(threaded, "ovlen_c_all_ms", "ovlen C all threads")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True)
    ap.add_argument("--reps", type=int, default=int(os.environ.get("PEERS_REPS", "5")))
    ap.add_argument("--images", help="comma-separated image names (default: all)")
    ap.add_argument("--requests", help="comma-separated request names (default: all)")
    ap.add_argument("--slow", type=float, default=20.0,
                    help="a reader slower than this many seconds is timed once")
    ap.add_argument("--save", help="write the figures as JSON here")
    ap.add_argument("--from-json", help="print the tables of a saved run and stop")
    opts = ap.parse_args()
    if opts.from_json:
        with open(opts.from_json) as f:
            saved = json.load(f)
        if isinstance(saved, list):  # a run saved as its records alone
            saved = {"record": saved, "reps": opts.reps, "slow": opts.slow}
        print_report(saved["record"], saved["reps"], saved["slow"])
        return

    listing = subprocess.run([opts.bench, "--ovlen_list"], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    images = [json.loads(l) for l in listing.splitlines() if l.strip()]
    if opts.images:
        wanted = opts.images.split(",")
        images = [i for i in images if i["image"] in wanted]
    requests = opts.requests.split(",") if opts.requests else [
        r["name"] for r in images[0]["requests"]]
    ovlen = ovlen_medians(opts.bench, opts.reps, images, requests)

    vips = Vips()
    cpus = os.cpu_count() or 1
    # (name, read, also held against ovlen on every core)
    readers = [("tifffile", tifffile_reader(), False),
               ("tifffile %d threads" % cpus, tifffile_reader(cpus), True),
               ("Pillow", pillow_read, False),
               ("GDAL 1 thread", gdal_reader("1"), False),
               ("GDAL ALL_CPUS", gdal_reader("ALL_CPUS"), True),
               ("libvips 1 thread", vips.reader(1), False),
               ("libvips %d threads" % cpus, vips.reader(cpus), False)]

    record = []
    for image in images:
        for req in image["requests"]:
            if req["name"] not in requests:
                continue
            o = ovlen.get((image["image"], req["name"], OVLEN_ONE))
            o_all = ovlen.get((image["image"], req["name"], OVLEN_ALL))
            o_c = ovlen.get((image["image"], req["name"], OVLEN_C_ONE))
            o_c_all = ovlen.get((image["image"], req["name"], OVLEN_C_ALL))
            for name, read, every_core in readers:
                print("%s %s %s" % (image["image"], req["name"], name), file=sys.stderr)
                t = time_reader(read, image, req, opts.reps, opts.slow)
                vips.release()
                record.append({"image": image["image"], "request": req["name"],
                               "reader": name, "ovlen_ms": o, "ovlen_all_ms": o_all,
                               "ovlen_c_ms": o_c, "ovlen_c_all_ms": o_c_all,
                               "every_core": every_core, **t})
    if opts.save:
        with open(opts.save, "w") as f:
            json.dump({"reps": opts.reps, "slow": opts.slow, "record": record}, f, indent=1)
    print_report(record, opts.reps, opts.slow)


if __name__ == "__main__":
    main()
