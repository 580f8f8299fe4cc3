"""ovlen.dask: lazy arrays that compute, on every scheduler, to what ovlen.read
returns; chunks that follow the file; failures that reach the client."""

import fcntl
import os
import signal
import time
import warnings

import numpy
import pytest
import tifffile

import ovlen
from reference import gradient, write_generated

dask = pytest.importorskip("dask")
pytest.importorskip("distributed")
import ovlen.dask  # noqa: E402  pylint: disable=wrong-import-position

pytestmark = [
    pytest.mark.filterwarnings("ignore::ovlen.Warning"),
    # The cluster's client is active while some tests pick other schedulers.
    pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler"),
]
INF = float("inf")

# Small files of every layout, with tifffile's options.
GENERATED = {
    "uint8-strips": (numpy.uint8, (45, 38), dict(rowsperstrip=4)),
    "uint16-deflate-tiles": (numpy.uint16, (45, 38), dict(tile=(16, 16), compression="zlib")),
    "rgb-deflate-strips": (numpy.uint8, (45, 38, 3),
                           dict(photometric="rgb", rowsperstrip=5, compression="zlib")),
    "int16-separate-strips": (numpy.int16, (3, 45, 38),
                              dict(photometric="rgb", planarconfig="separate", rowsperstrip=7)),
    "float32-separate-tiles": (numpy.float32, (2, 45, 38),
                               dict(photometric="minisblack", planarconfig="separate",
                                    tile=(16, 16))),
    # Whole-image reads of these give another dtype, or other values, than
    # region reads.
    "float16-rgb-strips": (numpy.float16, (45, 38, 3), dict(photometric="rgb", rowsperstrip=6)),
    "miniswhite-two-samples": (numpy.uint8, (45, 38, 2),
                               dict(photometric="miniswhite", planarconfig="contig",
                                    rowsperstrip=6)),
    "bilevel-strips": (bool, (45, 38), dict(photometric="miniswhite", rowsperstrip=8)),
    # Untyped samples (format 4): the whole-image read gives int8, regions uint8.
    "untyped-rgb-strips": (numpy.int8, (45, 38, 3),
                           dict(photometric="rgb", rowsperstrip=6, sample_format=4)),
}
# Colour-converted (YCbCr JPEG, stripped and tiled) and palette images.
CORPUS_FILES = ["pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", "libtiff/quad-tile.jpg.tiff",
                "libtiff/palette-1c-8b.tiff"]

REGIONS = [
    (None, None),
    (slice(None, None, 4), None),
    (slice(3, None, 2), slice(None, None, -3)),
    ((2.9, 3, INF), (1, 5, 30)),
    (slice(5, 5), None),
]


@pytest.fixture(scope="module")
def files(write_tiff):
    return write_generated(write_tiff, GENERATED, "dask")


@pytest.fixture(params=list(GENERATED) + CORPUS_FILES)
def image_path(request, files):
    if request.param in files:
        return files[request.param]
    return request.getfixturevalue("corpus") / request.param


def inside_blocks(shape):
    """Chunks of about a fifth of each axis, odd so that their edges fall
    inside strips and tiles and the last chunk is ragged."""
    return tuple(max(n // 5, 1) | 1 for n in shape[:2])


@pytest.mark.parametrize("chunking", ["file", "inside-blocks"])
@pytest.mark.parametrize("rows, cols", REGIONS, ids=repr)
def test_chunks_compute_on_a_cluster_to_what_a_read_gives(dask_client, image_path, rows, cols,
                                                          chunking):
    expected, _, _ = ovlen.read(image_path, rows=rows, cols=cols)
    chunks = None if chunking == "file" else inside_blocks(expected.shape)
    array = ovlen.dask.imread(image_path, rows=rows, cols=cols, chunks=chunks)
    assert (array.shape, array.dtype) == (expected.shape, expected.dtype)
    result = dask_client.compute(array).result(timeout=60)
    assert result.dtype == expected.dtype
    numpy.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("scheduler", ["sync", "threads", "processes"])
def test_every_scheduler_computes_the_same_array(files, scheduler):
    path = files["rgb-deflate-strips"]
    expected, _, _ = ovlen.read(path, rows=slice(None, None, 2), cols=slice(1, None))
    array = ovlen.dask.imread(path, rows=slice(None, None, 2), cols=slice(1, None),
                              chunks=(5, 16))
    numpy.testing.assert_array_equal(array.compute(scheduler=scheduler, num_workers=2), expected)


@pytest.mark.parametrize("given", ["default", "bytes"])
@pytest.mark.parametrize("options, rows, cols", [
    (dict(rowsperstrip=4), None, None),
    (dict(rowsperstrip=4), slice(1, None, 3), slice(None, None, 2)),
    (dict(tile=(16, 16)), None, None),
    (dict(tile=(16, 16)), slice(None, None, -5), slice(2, None, 3)),
], ids=["strips", "strips-strided", "tiles", "tiles-strided-reversed"])
def test_default_chunks_are_whole_strips_or_tiles_merged_to_the_budget(monkeypatch, write_tiff,
                                                                       options, rows, cols, given):
    budget = 2000
    if given == "default":
        monkeypatch.setattr(ovlen.dask, "DEFAULT_CHUNK_BYTES", budget)
    height, width = 90, 70
    path = write_tiff("budget.tif", gradient((height, width), numpy.uint16), **options)
    block_rows, block_cols = options.get("tile", (options.get("rowsperstrip"), width))

    array = ovlen.dask.imread(path, rows=rows, cols=cols,
                              chunks=None if given == "default" else f"{budget} B")

    blocks_read = 1
    for extent, block, axis, chunks in [(height, block_rows, rows, array.chunks[0]),
                                        (width, block_cols, cols, array.chunks[1])]:
        read = numpy.arange(extent)[axis or slice(None)]
        edges = numpy.cumsum((0,) + chunks)
        blocks = [set(read[a:b] // block) for a, b in zip(edges[:-1], edges[1:])]
        # No strip or tile is decoded by two chunks, and the chunks are even.
        assert sum(map(len, blocks)) == len(set().union(*blocks))
        assert max(map(len, blocks)) - min(map(len, blocks)) <= 1
        blocks_read *= len(set().union(*blocks))
    chunk_bytes = [r * c * 2 for r in array.chunks[0] for c in array.chunks[1]]
    assert max(chunk_bytes) <= budget
    assert len(chunk_bytes) < blocks_read  # merged
    numpy.testing.assert_array_equal(array.compute(scheduler="sync"),
                                     ovlen.read(path, rows=rows, cols=cols)[0])


@pytest.mark.parametrize("rows, cols", [
    ((-0.5, 2, 1e9), (4, 5, -1)),
    ((22, 1, 22), (30, 7, -INF)),
    ((45, 1, INF), None),
    (None, (0, 0, INF)),
    ((9, 1, 2), slice(None, None, -1)),
    (slice(0, 0), (38, 1, INF)),
], ids=repr)
def test_tuples_mean_what_they_mean_to_the_module(files, rows, cols):
    path = files["uint8-strips"]

    def outcome(read):
        try:
            image = read()
            return ("image", image.dtype, image.tolist())
        except ovlen.Error as e:
            return ("error", e.identifier, str(e))

    assert outcome(lambda: ovlen.dask.imread(path, rows=rows, cols=cols).compute(
        scheduler="sync")) == outcome(lambda: ovlen.read(path, rows=rows, cols=cols)[0])


@pytest.mark.parametrize("scheduler", ["threads", "sync"])
def test_every_chunk_is_read_on_one_thread(files, monkeypatch, scheduler):
    # The scheduler runs the chunks side by side; a chunk read asking for
    # every core as well would run cores × threads of them.
    seen = []
    read = ovlen._core.read  # pylint: disable=protected-access

    def recording(*arguments):
        seen.append(arguments[5])
        return read(*arguments)

    monkeypatch.setattr(ovlen._core, "read", recording)  # pylint: disable=protected-access
    path = files["uint16-deflate-tiles"]
    array = ovlen.dask.imread(path, chunks=(16, 16))
    assert array.npartitions > 1
    assert (array.compute(scheduler=scheduler) == ovlen.read(path, threads=1)[0]).all()
    assert seen == [1.0] * (array.npartitions + 1)  # and the whole read beside it


@pytest.mark.parametrize("arguments, exception", [
    (dict(rows=5), TypeError), (dict(cols=(1, 2)), TypeError), (dict(index="1"), TypeError),
    (dict(rows=slice(0, 10, 0)), ValueError), (dict(chunks="lots"), ValueError),
], ids=repr)
def test_arguments_of_the_wrong_kind_are_refused(files, arguments, exception):
    with pytest.raises(exception):
        ovlen.dask.imread(files["uint8-strips"], **arguments)


# Chunk sizes that name no chunk are refused with the reason, where they
# used to end in a ZeroDivisionError or a bare message of Dask's.
@pytest.mark.parametrize("chunks, reason", [
    (0, "at least 1 element"), ((0, -1), "at least 1 element"), ((-2, 5), "not -2"),
    ({0: 0}, "at least 1 element"), (1.5, "whole number"), (True, "whole number"),
    ("0 B", "no bytes"), ("lots", "byte unit"),
], ids=repr)
def test_chunk_sizes_that_name_no_chunk_are_refused_with_the_reason(files, chunks, reason):
    with pytest.raises(ValueError, match=reason) as raised:
        ovlen.dask.imread(files["uint8-strips"], chunks=chunks)
    assert str(raised.value).startswith("ovlen.dask.imread: ")


@pytest.mark.parametrize("name, photometric", [
    ("libtiff/palette-1c-8b.tiff", 3.0), ("pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 6.0)])
def test_the_array_carries_the_colormap_and_the_photometric(corpus, name, photometric):
    _, colormap, facts = ovlen.read(corpus / name)
    array = ovlen.dask.imread(corpus / name, rows=slice(None, None, 2))
    assert array.photometric == facts["Photo"] == photometric
    assert array.colormap.dtype == colormap.dtype
    numpy.testing.assert_array_equal(array.colormap, colormap)
    assert array.info == ovlen.info(corpus / name)


# The region's own description, and the module's refusal of a tuple, add
# no warnings of their own.
@pytest.mark.parametrize("rows", [None, slice(None, None, 2), (500, 1, INF)],
                         ids=["whole", "slice", "refused-tuple"])
def test_warnings_are_issued_once_at_the_callers_line(corpus, rows):
    path = corpus / "pillow/10ct_32bit_128.tiff"
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        if isinstance(rows, tuple):
            with pytest.raises(ovlen.Error) as error:
                ovlen.dask.imread(path, rows=rows)
            assert error.value.identifier == "ZELVAN:ovlen:regionMinTooLarge"
        else:
            ovlen.dask.imread(path, rows=rows, chunks=(32, -1)).compute(scheduler="sync")
    assert [(w.message.identifier, w.filename) for w in record
            if w.category is ovlen.Warning] == [
        ("ZELVAN:ovlen:missingPhotometricTag", __file__)]


def write_pages(path, pages):
    with tifffile.TiffWriter(path) as writer:
        for page in pages:
            writer.write(page, photometric="minisblack", rowsperstrip=6)


def test_pages_stack_into_one_array(tmp_path):
    path = tmp_path / "pages.tif"
    write_pages(path, [gradient((20, 30), numpy.uint16) + i for i in range(3)])
    array = ovlen.dask.imread_pages(path, chunks=(8, -1))
    expected = numpy.stack([ovlen.read(path, index=i)[0] for i in (1, 2, 3)])
    assert (array.shape, array.dtype) == (expected.shape, expected.dtype)
    numpy.testing.assert_array_equal(array.compute(scheduler="sync"), expected)
    assert [info.rows_per_strip for info in array.infos] == [6, 6, 6]
    assert array.infos == [ovlen.info(path, index=i) for i in (1, 2, 3)]


# Pages stored alike make one graph; pages cut differently are stacked by
# Dask. MinIsWhite samples of two a pixel: the whole-image read keeps the
# stored bits, which each chunk's region read then asks for.
STACKS = {
    "alike": ((40, 30), numpy.uint16, [dict(rowsperstrip=6)] * 3, (8, 13)),
    "unlike": ((40, 30), numpy.uint16,
               [dict(rowsperstrip=6), dict(rowsperstrip=9), dict(tile=(16, 16))], "1KiB"),
    "stored-bits": ((40, 30, 2), numpy.uint8,
                    [dict(rowsperstrip=6, photometric="miniswhite", planarconfig="contig")] * 3,
                    (8, -1)),
}


@pytest.mark.parametrize("name", STACKS)
def test_pages_stack_to_their_reads_however_stored(tmp_path, name):
    shape, dtype, layouts, chunks = STACKS[name]
    path = tmp_path / f"{name}.tif"
    with tifffile.TiffWriter(path) as writer:
        for i, layout in enumerate(layouts):
            writer.write(gradient(shape, dtype) + i, **{"photometric": "minisblack", **layout})
    array = ovlen.dask.imread_pages(path, chunks=chunks)
    expected = numpy.stack([ovlen.read(path, index=i + 1)[0] for i in range(len(layouts))])
    assert array.chunks[0] == (1,) * len(layouts)
    assert len(array.chunks[1]) > 1
    assert array.dtype == expected.dtype
    numpy.testing.assert_array_equal(array.compute(scheduler="sync"), expected)


def test_pages_are_described_in_one_call_and_read_by_their_offsets(tmp_path, monkeypatch):
    path = tmp_path / "pages.tif"
    write_pages(path, [gradient((20, 30), numpy.uint16) + i for i in range(4)])
    with tifffile.TiffFile(path) as tif:
        offsets = [page.offset for page in tif.pages]
    described, read = [], []
    describe, read_image = ovlen._core.describe, ovlen._core.read

    def counted_describe(*arguments, **options):
        described.append(options)
        return describe(*arguments, **options)

    def counted_read(path_, index, offset, *arguments):
        read.append((index, offset))
        return read_image(path_, index, offset, *arguments)

    monkeypatch.setattr(ovlen._core, "describe", counted_describe)
    monkeypatch.setattr(ovlen._core, "read", counted_read)
    array = ovlen.dask.imread_pages(path, chunks=(10, -1))
    assert described == [dict(chain=True, memory_limit=None)]
    assert [info.offset for info in array.infos] == offsets
    values = array.compute(scheduler="sync")
    # Two chunks a page, each selecting its page by offset, none by index.
    assert sorted(read) == sorted((None, float(offset)) for offset in offsets for _ in range(2))
    assert described == [dict(chain=True, memory_limit=None)]
    numpy.testing.assert_array_equal(values[3], gradient((20, 30), numpy.uint16) + 3)


def test_a_chain_that_breaks_stacks_the_pages_before_it(tmp_path):
    path = tmp_path / "broken.tif"
    write_pages(path, [gradient((20, 30), numpy.uint16) + i for i in range(3)])
    with tifffile.TiffFile(path) as tif:
        second = tif.pages[1].offset
    with open(path, "r+b") as f:
        f.seek(second)
        entries = int.from_bytes(f.read(2), "little")
        f.seek(second + 2 + 12 * entries)
        f.write(second.to_bytes(4, "little"))  # the second page loops to itself
    with pytest.warns(ovlen.Warning, match="after directory 2 of the chain") as record:
        array = ovlen.dask.imread_pages(path)
    assert [w.filename for w in record] == [__file__]
    assert array.shape == (2, 20, 30)
    numpy.testing.assert_array_equal(array.compute(scheduler="sync")[1],
                                     gradient((20, 30), numpy.uint16) + 1)


@pytest.mark.parametrize("odd, described", [
    (gradient((22, 30), numpy.uint16), "22 × 30 uint16"),
    (gradient((20, 30), numpy.uint8), "20 × 30 uint8"),
], ids=["shape", "dtype"])
def test_pages_that_differ_are_refused_naming_the_first(tmp_path, odd, described):
    path = tmp_path / "mixed.tif"
    page = gradient((20, 30), numpy.uint16)
    write_pages(path, [page, page, odd, odd])
    with pytest.raises(ValueError) as error:
        ovlen.dask.imread_pages(path)
    assert f"page 3 of {path} is {described}, unlike page 1 (20 × 30 uint16)" in str(error.value)


def cluster_client(request, cluster):
    """The client of a LocalCluster, or of the cluster of `dask scheduler` and
    `dask worker` processes."""
    if cluster == "local":
        return request.getfixturevalue("dask_client")
    return request.getfixturevalue("process_cluster")[0]


@pytest.mark.parametrize("cluster", ["local", "processes"])
def test_a_worker_that_dies_mid_computation_does_not_change_the_result(request, cluster,
                                                                      write_tiff, tmp_path):
    dask_client = cluster_client(request, cluster)
    path = write_tiff(f"dies-{cluster}.tif", gradient((96, 40), numpy.uint16), rowsperstrip=4,
                      compression="zlib")
    expected, _, _ = ovlen.read(path)
    array = ovlen.dask.imread(path, chunks=(12, -1))
    started, go = tmp_path / "started", tmp_path / "go"
    started.mkdir()

    def hold(block):
        # Runs in a worker that holds chunks it read, until the test says go.
        (started / str(os.getpid())).touch()
        deadline = time.monotonic() + 30
        while not go.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        return block

    held = array.map_blocks(hold, meta=numpy.empty((0, 0), array.dtype))
    future = dask_client.compute(held)
    deadline = time.monotonic() + 30
    while not any(started.iterdir()) and time.monotonic() < deadline:
        time.sleep(0.01)
    victim = int(next(started.iterdir()).name)
    os.kill(victim, signal.SIGKILL)
    go.touch()

    result = future.result(timeout=60)
    assert result.dtype == expected.dtype
    numpy.testing.assert_array_equal(result, expected)
    dask_client.wait_for_workers(2, timeout=30)
    assert victim not in dask_client.run(os.getpid).values()


def test_a_file_that_is_removed_raises_the_modules_error_in_the_client(dask_client, write_tiff):
    path = write_tiff("removed.tif", gradient((40, 30), numpy.uint8), rowsperstrip=4)
    array = ovlen.dask.imread(path, chunks=(10, -1))
    path.unlink()
    with pytest.raises(ovlen.Error) as alone:
        ovlen.read(path, rows=(0, 1, 9))

    with pytest.raises(ovlen.Error) as raised:
        dask_client.compute(array).result(timeout=60)
    assert raised.value.identifier.startswith("ZELVAN:ovlen:")
    assert (raised.value.identifier, str(raised.value)) == (alone.value.identifier,
                                                            str(alone.value))


def _replaced(path):
    other = path.with_name("other.tif")
    tifffile.imwrite(other, gradient((40, 30), numpy.uint8)[::-1], rowsperstrip=4)
    os.replace(other, path)


def _rewritten_in_place(path):
    data = bytearray(path.read_bytes())
    data[-100:] = bytes(100)
    with open(path, "r+b") as f:
        f.write(data)
    # Within the file system's clock tick the time may not move: the size,
    # the time or the inode must.
    os.utime(path, ns=(time.time_ns(), path.stat().st_mtime_ns + 1))


# An array is made from one version of its file; a chunk that finds another
# (replaced, rewritten in place, truncated, or not a TIFF file any more)
# raises instead of mixing versions, on every scheduler.
@pytest.mark.parametrize("scheduler", ["sync", "threads", "cluster"])
@pytest.mark.parametrize("change", [
    _replaced, _rewritten_in_place,
    lambda path: os.truncate(path, path.stat().st_size // 2),
    lambda path: path.write_bytes(b"not a TIFF file\n" * 64),
], ids=["replaced", "rewritten-in-place", "truncated", "not-a-tiff"])
def test_a_chunk_of_a_changed_file_raises_naming_it(request, write_tiff, change, scheduler):
    path = write_tiff("changing.tif", gradient((40, 30), numpy.uint8), rowsperstrip=4)
    array = ovlen.dask.imread(path, chunks=(10, -1))
    change(path)
    with pytest.raises(ovlen.Error, match="changed since the array was made") as raised:
        if scheduler == "cluster":
            request.getfixturevalue("dask_client").compute(array).result(timeout=60)
        else:
            array.compute(scheduler=scheduler)
    assert raised.value.identifier == "ovlen:fileChanged"
    assert os.fsdecode(path) in str(raised.value)


def _changing_reads(read, path, change, when, chunks, state):
    """ovlen._core.read that reads the chunks of path one at a time, across
    threads and processes (a lock file in the folder state, where each read
    leaves a mark), and changes the file once during the compute: before the
    module reads the last chunk ("before-last": that chunk has passed its
    check before the read, the others are read) or after it has read the
    first ("after-first": that chunk's check after the read is to come, and
    only chunks that are checked already may still be read). Either way the
    chunk read at the change is read between its two checks."""

    def reading(*arguments):
        if os.fsdecode(arguments[0]) != os.fsdecode(path):
            return read(*arguments)
        with open(state / "lock", "a", encoding="ascii") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            count = len(list(state.glob("read-*"))) + 1
            (state / f"read-{count}").touch()
            if when == "before-last" and count == chunks:
                change(path)
            result = read(*arguments)
            if when == "after-first" and count == 1:
                change(path)
            return result

    return reading


def _install_changing_reads(*arguments):
    ovlen._core.unchanged_read = ovlen._core.read  # pylint: disable=protected-access
    ovlen._core.read = _changing_reads(  # pylint: disable=protected-access
        ovlen._core.unchanged_read, *arguments)  # pylint: disable=protected-access


def _remove_changing_reads():
    ovlen._core.read = ovlen._core.unchanged_read  # pylint: disable=protected-access


# A file that changes while the array is computed: the chunks read before
# the change hold the old version, those after it the new one, and the
# compute raises instead of returning their mix, whichever chunk meets the
# change, on the threaded scheduler and on a cluster.
@pytest.mark.parametrize("scheduler", ["threads", "cluster"])
@pytest.mark.parametrize("when", ["after-first", "before-last"])
@pytest.mark.parametrize("change", [
    _replaced, _rewritten_in_place, lambda path: os.truncate(path, path.stat().st_size // 2),
], ids=["replaced", "rewritten-in-place", "truncated"])
def test_a_file_that_changes_during_a_compute_raises_instead_of_mixing(
        request, monkeypatch, write_tiff, tmp_path, change, when, scheduler):
    path = write_tiff("changing.tif", gradient((40, 30), numpy.uint8), rowsperstrip=4)
    array = ovlen.dask.imread(path, chunks=(4, -1))
    state = tmp_path / "reads"
    state.mkdir()
    hook = (path, change, when, array.npartitions, state)
    with pytest.raises(ovlen.Error, match="changed since the array was made") as raised:
        if scheduler == "cluster":
            client = request.getfixturevalue("dask_client")
            client.run(_install_changing_reads, *hook)
            try:
                client.compute(array).result(timeout=60)
            finally:
                client.run(_remove_changing_reads)
        else:
            core = ovlen._core  # pylint: disable=protected-access
            monkeypatch.setattr(core, "read", _changing_reads(core.read, *hook))
            array.compute(scheduler=scheduler, num_workers=4)
    assert raised.value.identifier == "ovlen:fileChanged"
    assert os.fsdecode(path) in str(raised.value)
    # The change came during the compute: after the first read, or before
    # the last; after the first, no chunk that starts later is read.
    reads = len(list(state.glob("read-*")))
    assert array.npartitions == 10
    assert reads < 10 if when == "after-first" else reads == 10


@pytest.fixture(name="stack_files")
def fixture_stack_files(tmp_path):
    """Five deflate-tiled files of one shape, named so that sorting them
    differs from writing them."""
    directory = tmp_path / "stack"
    directory.mkdir()
    paths = []
    for i in (3, 0, 4, 1, 2):
        path = directory / f"plane-{i:02d}.tif"
        tifffile.imwrite(path, gradient((70, 50), numpy.uint16) + i, tile=(16, 16),
                         compression="zlib")
        paths.append(path)
    return directory, sorted(paths)


def expected_stack(paths, **region):
    return numpy.stack([ovlen.read(path, **region)[0] for path in paths])


@pytest.mark.parametrize("scheduler", ["threads", "processes-cluster"])
def test_files_stack_along_a_new_first_axis(request, stack_files, scheduler):
    directory, paths = stack_files
    region = dict(rows=slice(1, None, 3), cols=(0, 2, INF))
    by_pattern = ovlen.dask.imread(str(directory / "plane-*.tif"), **region, chunks="1KiB")
    by_list = ovlen.dask.imread(paths[::-1], **region)
    assert by_pattern.shape == (5, 23, 25) and by_pattern.chunks[0] == (1,) * 5
    assert by_pattern.paths == [str(p) for p in paths]
    assert [info.rows for info in by_list.infos] == [70] * 5
    if scheduler == "threads":
        compute = lambda array: array.compute(scheduler="threads", num_workers=4)
    else:
        client = cluster_client(request, "processes")
        compute = lambda array: client.compute(array).result(timeout=60)
    numpy.testing.assert_array_equal(compute(by_pattern), expected_stack(paths, **region))
    numpy.testing.assert_array_equal(compute(by_list), expected_stack(paths[::-1], **region))
    assert compute(by_pattern.sum(axis=(1, 2))).tolist() == [
        int(image.sum()) for image in expected_stack(paths, **region)]


def test_a_stack_refuses_files_that_differ_or_are_missing(stack_files, tmp_path):
    directory, paths = stack_files
    odd = tmp_path / "odd.tif"
    tifffile.imwrite(odd, gradient((70, 51), numpy.uint16))
    with pytest.raises(ValueError, match=f"{odd} is 70 × 51 uint16, unlike {paths[0]} "
                                         r"\(70 × 50 uint16\)"):
        ovlen.dask.imread(paths[:2] + [odd])
    with pytest.raises(ValueError, match="no files match"):
        ovlen.dask.imread(str(directory / "none-*.tif"))
    with pytest.raises(ValueError, match="no files given"):
        ovlen.dask.imread([])
    with pytest.raises(ovlen.Error, match="missing.tif"):
        ovlen.dask.imread(paths[:1] + [tmp_path / "missing.tif"])


@pytest.mark.parametrize("cluster", [None, "processes"])
def test_a_file_of_a_stack_that_vanished_raises_naming_it(request, stack_files, cluster):
    _, paths = stack_files
    array = ovlen.dask.imread(paths)
    gone = paths[2].with_name("gone.tif")
    paths[2].rename(gone)
    try:
        with pytest.raises(ovlen.Error, match=paths[2].name) as raised:
            if cluster is None:
                array.compute(scheduler="threads")
            else:
                cluster_client(request, cluster).compute(array).result(timeout=60)
        assert raised.value.identifier == "ZELVAN:ovlen:fileOpenWithMessage"
    finally:
        gone.rename(paths[2])
