#!/usr/bin/env python3
"""Reads over HTTP, side by side: ovlen, GDAL's /vsicurl/ and tifffile over
fsspec, against nginx on 127.0.0.1 behind a proxy that adds a round trip.

A benchmark, not a test. From the top of the tree, after a Release build of
the Python module and once the benchmark binary has written its images
(bench/summarize, or build-bench/bench/ovlen_bench --ovlen_list):

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/remote_bench.py
    PYTHONPATH=build-bench/python /usr/bin/python3 bench/remote_bench.py --quick
    PYTHONPATH=build-bench/python /usr/bin/python3 bench/remote_bench.py \\
        --images gray16-lzw --requests open,window512 --delays direct,0,20 --rounds 9

Needs Debian's nginx-light, python3-gdal, python3-fsspec, python3-aiohttp and
python3-zarr (tifffile reads a region through its Zarr store):

    apt-get install nginx-light python3-gdal python3-fsspec python3-aiohttp python3-zarr

The server: nginx serving the benchmark images, and in front of it
bench/delay_proxy.py, one port per round trip (--delays, milliseconds; 0,
20 and 80 by default; "direct" reads from nginx itself). The delay models
a client that far from the server with unlimited bandwidth: each request
waits one round trip before it reaches nginx, each new connection one more
(the TCP handshake; no TLS). The bytes of a large answer cost no more than
on loopback, so the figures show what round trips cost, not a slow link.

The images: the tiled ones (rgb8-deflate-tiled, ycbcr-jpeg-tiled,
float32-tiled by default) as cloud-optimized copies made by
bench/cog_copy.py (directory and block arrays first, then the tiles in
order; the stored tiles unchanged), kept in <image dir>/cog/; the stripped
ones (gray16-lzw) as the benchmark binary wrote them, the directory at the
end of the file.

The requests: open (ovlen.info; GDAL's and tifffile's open and directory),
a 512 x 512 window in the middle, 16 full rows in the middle, every 4th row
and column, the whole image. Each read opens the file and closes it again:

* ovlen: ``ovlen.info(url)``, ``ovlen.read(url, rows=..., cols=...,
  threads=None)``;
* gdal: ``gdal.Open("/vsicurl/" + url)`` and ReadAsArray (a decimated read
  for every 4th) with GDAL_NUM_THREADS=ALL_CPUS and
  GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR; /vsicurl/'s cache is cleared
  before each read (outside the timing), and the block cache is the fresh
  dataset's. Its defaults stay: GDAL_HTTP_MULTIPLEX=YES (HTTP/2 only,
  which this plain-HTTP/1.1 server does not speak, so a parallel read of
  many blocks goes over several connections), and
  GDAL_HTTP_MERGE_CONSECUTIVE_RANGES=YES (blocks that touch in the file
  are asked for in one range);
* tifffile: ``tifffile.TiffFile(fsspec HTTP file)`` with fsspec's defaults
  (a HEAD for the size, reads ahead in blocks of 5 MiB), the whole image by
  ``page.asarray()``, a region through ``zarr.open(tif.aszarr())`` (the
  blocks it touches). Without the imagecodecs package, which Debian lacks,
  tifffile decodes no LZW or JPEG: those rows say n/a.

Every reader also reads the same file from the disk (the "local" column).
Each round goes over every image, request and setting (local, then each
round trip) and each reader takes its turn in it, the readers' order
turning from round to round, so that the shared machine's bursts of load
fall on all alike. The first round is a warm-up, not timed: it checks every
reader's array against its own local read. A read whose warm-up took over
--slow seconds is not repeated.

Requests and bytes per read come from nginx's access log (the bytes sent
of each answer, HEADs counted apart): before each read a marker request
goes to nginx, so every line after it belongs to that read. The table
gives per image, request and reader the requests and MB of one read, and
per setting the median time in ms with its spread, (slowest - fastest) /
median, over the timed rounds. --json FILE keeps every sample.

--quick: one image (rgb8-deflate-tiled), 20 ms, two timed rounds, reads
over 2 s not repeated; under a minute once the copy exists.
"""

import argparse
import contextlib
import datetime
import http.client
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "remote"))
import remote_server  # noqa: E402

import cog_copy  # noqa: E402
import side_by_side  # noqa: E402
from side_by_side import gdal_window  # noqa: E402

IMAGES = ["rgb8-deflate-tiled", "ycbcr-jpeg-tiled", "float32-tiled", "gray16-lzw"]
REQUESTS = ["open", "window512", "band16", "every4th", "whole"]
READERS = ["ovlen", "gdal", "tifffile"]
DELAYS = ["0", "20", "80"]


# ---------------------------------------------------------------- images

def image_dir():
    return pathlib.Path(os.environ.get("OVLEN_BENCH_DIR")
                        or os.path.join(tempfile.gettempdir(), "ovlen-bench"))


def served_image(directory, name):
    """(path inside the served folder, its layout) of an image: a
    cloud-optimized copy of a tiled one, a stripped one as it is."""
    import tifffile
    source = directory / f"{name}-v2.tif"
    if not source.exists():
        sys.exit(f"no {source}: run build-bench/bench/ovlen_bench --ovlen_list first "
                 "(it writes the benchmark images)")
    with tifffile.TiffFile(source) as tif:
        page = tif.pages[0]
        tiled = page.is_tiled
        block = f"{page.tilelength}x{page.tilewidth} tiles" if tiled else \
            f"{page.rowsperstrip}-row strips"
        layout = (f"{page.imagewidth} x {page.imagelength}, {page.dtype}, "
                  f"{page.samplesperpixel} sample(s), {page.compression.name.lower()}, {block}")
    if not tiled:
        return source.name, layout + ", directory at the end"
    copy = directory / "cog" / source.name
    if not copy.exists() or copy.stat().st_mtime < source.stat().st_mtime:
        copy.parent.mkdir(exist_ok=True)
        partial = copy.with_suffix(".partial")
        cog_copy.cog_copy(source, partial)
        partial.replace(copy)
    return f"cog/{source.name}", layout + ", cloud-optimized copy"


def region_of(request, height, width):
    """(rows, cols) slices of the request, as the benchmark binary has them;
    an open reads no pixels, and counts as the whole image."""
    return side_by_side.region_of("whole" if request == "open" else request, height, width)


# ---------------------------------------------------------------- readers
# Each maker returns (prepare, read): prepare runs before the timing, read
# is one timed read from open to close, returning what it read.

def ovlen_reader(source, request, region, remote):
    import ovlen
    rows, cols = region["rows"], region["cols"]
    if request == "open":
        return None, lambda: ovlen.info(source).shape
    if request == "whole":
        return None, lambda: ovlen.read(source, threads=None)[0]
    return None, lambda: ovlen.read(source, rows=rows, cols=cols, threads=None)[0]


def gdal_reader(source, request, region, remote):
    from osgeo import gdal
    name = "/vsicurl/" + source if remote else source

    def read():
        ds = gdal.Open(name, gdal.GA_ReadOnly)
        try:
            if request == "open":
                return (ds.RasterYSize, ds.RasterXSize, ds.RasterCount)
            if request == "whole":
                return ds.ReadAsArray()
            return ds.ReadAsArray(**region["window"])
        finally:
            ds = None
    return (gdal.VSICurlClearCache if remote else None), read


_FSSPEC = {}


def http_filesystem():
    if "fs" not in _FSSPEC:
        import fsspec
        _FSSPEC["fs"] = fsspec.filesystem("http")
    return _FSSPEC["fs"]


def tifffile_reader(source, request, region, remote):
    import tifffile
    import zarr
    rows, cols = region["rows"], region["cols"]

    def read():
        handle = http_filesystem().open(source, "rb") if remote else open(source, "rb")
        with handle, tifffile.TiffFile(handle) as tif:
            page = tif.pages[0]
            if request == "open":
                return page.shape
            if request == "whole":
                return page.asarray()
            store = tif.aszarr()
            try:
                return zarr.open(store, mode="r")[rows, cols]
            finally:
                store.close()
    return None, read


MAKERS = {"ovlen": ovlen_reader, "gdal": gdal_reader, "tifffile": tifffile_reader}


def setup_gdal():
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")
    gdal.SetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR")
    return gdal.__version__


def same(a, b):
    if isinstance(a, numpy.ndarray) or isinstance(b, numpy.ndarray):
        a, b = numpy.asarray(a), numpy.asarray(b)
        return a.shape == b.shape and a.dtype == b.dtype and numpy.array_equal(a, b)
    return tuple(a) == tuple(b)


def ovlen_reads_urls(url):
    """None if this build's ovlen.info takes a URL, else why not."""
    import ovlen
    try:
        ovlen.info(url)
        return None
    except Exception as e:  # noqa: BLE001 - any refusal means: no URL reads here
        return f"{type(e).__name__}: {e}".splitlines()[0][:120]


# ---------------------------------------------------------------- server

class Servers:
    """nginx on the images' folder and the delay proxy in front of it."""

    def __init__(self, root, delays):
        self.nginx = remote_server.Nginx(root)
        self.delays = [d for d in delays if d != "direct"]
        self.proxy = None
        self.ports = {}
        self.marks = None

    def __enter__(self):
        self.nginx.start()
        self.ports["direct"] = self.nginx.port
        if self.delays:
            self.proxy = subprocess.Popen(
                [sys.executable, str(HERE / "delay_proxy.py"), str(self.nginx.port)]
                + self.delays, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                preexec_fn=remote_server._die_with_parent)
            line = self.proxy.stdout.readline()
            if not line:
                self.__exit__()
                sys.exit("the delay proxy did not start")
            self.ports.update(pair.split("=") for pair in line.split())
        return self

    def __exit__(self, *exc):
        if self.proxy:
            self.proxy.stdin.close()
            self.proxy.wait()
        self.nginx.stop()

    def url(self, setting, served):
        return f"http://127.0.0.1:{self.ports[setting]}/{served}"

    def mark(self, seq):
        """A request straight to nginx, logged before any line of the read
        that follows: nginx writes a request's line as it finishes sending
        the answer, before it reads the next request."""
        for _ in range(2):
            try:
                if self.marks is None:
                    self.marks = http.client.HTTPConnection("127.0.0.1", self.nginx.port,
                                                            timeout=10)
                self.marks.request("GET", f"/_mark/{seq}")
                self.marks.getresponse().read()
                return
            except (OSError, http.client.HTTPException):
                self.marks = None
        raise RuntimeError("nginx does not answer")

    def counts(self):
        """{mark: (requests, HEADs, bytes sent)} from the access log."""
        counted, current = {}, None
        for method, uri, _rng, _status, sent in self.nginx.requests():
            if uri.startswith("/_mark/"):
                current = int(uri[len("/_mark/"):])
                counted[current] = [0, 0, 0]
            elif current is not None:
                entry = counted[current]
                entry[0] += 1
                entry[1] += method == "HEAD"
                entry[2] += sent
        return {k: tuple(v) for k, v in counted.items()}


# ---------------------------------------------------------------- timing

def run(opts, images, servers):
    settings = ["local"] + opts.delays
    cases = [(image, request) for image in images for request in opts.requests]
    ops, skip, notes = {}, set(), []
    url_refusal = None
    if "ovlen" in opts.readers:
        first = images[0]
        url_refusal = ovlen_reads_urls(servers.url(opts.delays[0], first["served"]))
        if url_refusal:
            notes.append(f"ovlen over HTTP: n/a, this build's ovlen.info refuses a URL "
                         f"({url_refusal})")
    for image in images:
        for request in opts.requests:
            rows, cols = region_of(request, image["height"], image["width"])
            region = dict(rows=rows, cols=cols,
                          window=gdal_window(rows, cols, image["height"], image["width"]))
            for setting in settings:
                remote = setting != "local"
                source = servers.url(setting, image["served"]) if remote else image["path"]
                for reader in opts.readers:
                    key = (image["name"], request, setting, reader)
                    if reader == "ovlen" and remote and url_refusal:
                        skip.add(key)
                        continue
                    ops[key] = MAKERS[reader](source, request, region, remote)

    samples = {key: [] for key in ops}
    failures = {}  # (reader, image, why) -> the requests and settings it failed
    warmup = {}
    seq_of = {}   # mark -> (key, round)
    seq = 0
    for round_ in range(opts.rounds + 1):
        for case_number, (image, request) in enumerate(cases):
            locals_ = {}
            for setting in settings:
                turn = (round_ + case_number) % len(opts.readers)
                for reader in opts.readers[turn:] + opts.readers[:turn]:
                    key = (image["name"], request, setting, reader)
                    if key not in ops or key in skip:
                        continue
                    if round_ > 0 and warmup.get(key, 0) > opts.slow:
                        continue
                    prepare, read = ops[key]
                    if prepare:
                        prepare()
                    if setting != "local":
                        seq += 1
                        servers.mark(seq)
                        seq_of[seq] = (key, round_)
                    try:
                        start = time.perf_counter()
                        result = read()
                        elapsed = time.perf_counter() - start
                    except Exception as e:  # noqa: BLE001 - a reader that cannot: n/a
                        if round_ > 0:
                            raise
                        seq_of.pop(seq, None)
                        # What it cannot read from the disk it is not asked for remotely.
                        skip.update([key] if setting != "local" else
                                    [(image["name"], request, s, reader) for s in settings])
                        why = f"{type(e).__name__}: {e}".splitlines()[0][:140]
                        failures.setdefault((reader, image["name"], why), []).append(
                            f"{request} {setting}")
                        continue
                    if round_ == 0:
                        warmup[key] = elapsed
                        if setting == "local":
                            locals_[reader] = result
                        elif reader in locals_ and not same(result, locals_[reader]):
                            notes.append(f"{image['name']} {request} {reader} ({setting}): "
                                         "MISMATCH against its local read")
                    else:
                        samples[key].append(elapsed * 1000)
                    del result
        if not opts.quiet:
            print(f"round {round_} of {opts.rounds} done", file=sys.stderr, flush=True)
    for key, t in warmup.items():
        if t > opts.slow and not samples[key]:
            samples[key] = [t * 1000]
            notes.append(f"{' '.join(key[:2])} {key[3]} ({key[2]}): one read of "
                         f"{t:.1f} s (over --slow), not repeated")
    for (reader, image_name, why), where in failures.items():
        notes.append(f"{reader} on {image_name} ({', '.join(where)}): n/a, {why}")
    counted = servers.counts()
    counts = {}
    for s, (key, round_) in seq_of.items():
        counts.setdefault(key, []).append((round_, counted.get(s, (0, 0, 0))))
    return samples, counts, skip, notes


# ---------------------------------------------------------------- report

def ms(x):
    return f"{x:.3g}" if x < 100 else f"{x:.0f}"


def megabytes(n):
    mb = n / 1e6
    return f"{mb:.3f}" if mb < 10 else f"{mb:.1f}"


def cell(values):
    if not values:
        return "n/a"
    median = statistics.median(values)
    if len(values) == 1:
        return f"{ms(median)} (1)"
    spread = (max(values) - min(values)) / median if median else 0
    return f"{ms(median)} ±{spread * 100:.0f}%"


def count_cells(entries):
    """Requests and MB of one read over the timed rounds (the warm-up's if
    there are none), as a range where they differ."""
    timed = [c for r, c in entries if r > 0] or [c for r, c in entries]
    if not timed:
        return "n/a", "n/a"
    reqs = sorted({c[0] for c in timed})
    heads = sorted({c[1] for c in timed})
    sent = sorted({c[2] for c in timed})
    text = str(reqs[0]) if len(reqs) == 1 else f"{reqs[0]}–{reqs[-1]}"
    if heads[-1]:
        text += f" ({heads[0] if len(heads) == 1 else f'{heads[0]}–{heads[-1]}'} HEAD)"
    lo, hi = megabytes(sent[0]), megabytes(sent[-1])
    if lo == hi and len(sent) > 1:
        lo, hi = f"{sent[0] / 1e6:.3f}", f"{sent[-1] / 1e6:.3f}"
    size = lo if len(sent) == 1 else f"{lo}–{hi}"
    return text, size


def table(opts, images, samples, counts):
    settings = ["local"] + opts.delays
    heads = ["local ms"] + [("direct ms" if d == "direct" else f"{d} ms RTT") for d in opts.delays]
    lines = []
    for image in images:
        lines += ["", f"**{image['name']}** ({image['layout']}, {megabytes(image['bytes'])} MB)",
                  "", "| request | reader | requests | MB read | " + " | ".join(heads) + " |",
                  "|---|---|--:|--:|" + "--:|" * len(heads)]
        for request in opts.requests:
            for reader in opts.readers:
                keys = [(image["name"], request, s, reader) for s in settings]
                remote = [e for k in keys[1:] for e in counts.get(k, [])]
                # Counts per setting should agree; a difference shows as a range.
                reqs, size = count_cells(remote)
                times = [cell(samples.get(k, [])) for k in keys]
                lines.append(f"| {request} | {reader} | {reqs} | {size} | " + " | ".join(times)
                             + " |")
    return "\n".join(lines)


def versions(gdal_version):
    out = [f"GDAL {gdal_version}"]
    for module in ("tifffile", "fsspec", "aiohttp", "zarr", "numpy"):
        with contextlib.suppress(Exception):
            out.append(f"{module} {__import__(module).__version__}")
    with contextlib.suppress(Exception):
        commit = subprocess.run(["git", "-C", str(HERE), "describe", "--always", "--dirty"],
                                capture_output=True, text=True, check=True).stdout.strip()
        out.append(f"ovlen at {commit}")
    return ", ".join(out)


# ---------------------------------------------------------------- main

def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--images", help=f"comma-separated (default: {','.join(IMAGES)})")
    ap.add_argument("--requests", default=",".join(REQUESTS))
    ap.add_argument("--readers", default=",".join(READERS))
    ap.add_argument("--delays", help="round trips in ms, or 'direct' (default: 0,20,80)")
    ap.add_argument("--rounds", type=int, help="timed rounds after the warm-up (default 7)")
    ap.add_argument("--slow", type=float,
                    help="seconds: a read whose warm-up took longer is not repeated "
                    "(default 10, 2 with --quick)")
    ap.add_argument("--image-dir", help="the benchmark images (default: $OVLEN_BENCH_DIR, "
                    "else $TMPDIR/ovlen-bench)")
    ap.add_argument("--quick", action="store_true",
                    help="rgb8-deflate-tiled, 20 ms, 2 rounds (unless given)")
    ap.add_argument("--json", help="write every sample and count here")
    ap.add_argument("--quiet", action="store_true", help="no progress on stderr")
    opts = ap.parse_args(argv)
    opts.images = (opts.images or ("rgb8-deflate-tiled" if opts.quick else ",".join(IMAGES)))
    opts.delays = (opts.delays or ("20" if opts.quick else ",".join(DELAYS))).split(",")
    if opts.rounds is None:
        opts.rounds = 2 if opts.quick else 7
    if opts.slow is None:
        opts.slow = 2.0 if opts.quick else 10.0
    opts.images = opts.images.split(",")
    opts.requests = opts.requests.split(",")
    opts.readers = opts.readers.split(",")
    for name, chosen, allowed in (("request", opts.requests, REQUESTS),
                                  ("reader", opts.readers, READERS)):
        for value in chosen:
            if value not in allowed:
                ap.error(f"unknown {name} {value!r} (one of {', '.join(allowed)})")
    for d in opts.delays:
        if d != "direct" and not d.isdigit():
            ap.error(f"a delay is a whole number of ms or 'direct', not {d!r}")
    return opts


APT_LINE = "apt-get install nginx-light python3-gdal python3-fsspec python3-aiohttp python3-zarr"


def check_modules():
    missing = []
    for module in ("osgeo.gdal", "fsspec", "aiohttp", "zarr", "tifffile", "ovlen"):
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    if missing:
        sys.exit(f"remote_bench.py: no {', '.join(missing)}: {APT_LINE}; ovlen from a build's "
                 "python/ folder on PYTHONPATH")


def main(argv=None):
    opts = parse_args(argv)
    check_modules()
    gdal_version = setup_gdal()
    directory = pathlib.Path(opts.image_dir) if opts.image_dir else image_dir()
    images = []
    for name in opts.images:
        served, layout = served_image(directory, name)
        import tifffile
        with tifffile.TiffFile(directory / served) as tif:
            height, width = tif.pages[0].imagelength, tif.pages[0].imagewidth
        images.append(dict(name=name, served=served, path=str(directory / served),
                           layout=layout, height=height, width=width,
                           bytes=(directory / served).stat().st_size))
    load_before = os.getloadavg()
    started = time.monotonic()
    with Servers(directory, opts.delays) as servers:
        samples, counts, skip, notes = run(opts, images, servers)
    took = time.monotonic() - started
    load_after = os.getloadavg()
    print(f"Reads over HTTP, {datetime.date.today()}: nginx on 127.0.0.1 behind a delay proxy; "
          f"timed rounds: {opts.rounds}, after a warm-up; {os.cpu_count()} CPUs, load "
          f"{load_before[0]:.1f} before, {load_after[0]:.1f} after; {took:.0f} s. "
          f"{versions(gdal_version)}.")
    print("Times: median ms ±spread ((slowest - fastest) / median) over the rounds; "
          "requests and MB: one read, from nginx's access log.")
    print(table(opts, images, samples, counts))
    if notes:
        print("\nNotes:")
        for note in notes:
            print(f"- {note}")
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(dict(images=images, delays=opts.delays, rounds=opts.rounds,
                           samples=[dict(key=k, ms=v) for k, v in samples.items()],
                           counts=[dict(key=k, rounds=[dict(round=r, requests=c[0], heads=c[1],
                                                            bytes=c[2]) for r, c in v])
                                   for k, v in counts.items()],
                           notes=notes), f, indent=1)
    mismatches = [n for n in notes if "MISMATCH" in n]
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
