"""TIFF images as lazy Dask arrays, each chunk one region read of the module.

>>> import ovlen.dask
>>> image = ovlen.dask.imread("samples/gradient-rgb.tif")   # nothing is read yet
>>> round(float(image.mean().compute()), 2)              # the chunks are read where they run
126.15
>>> fourth = ovlen.dask.imread("samples/gradient-rgb.tif", rows=slice(None, None, 4))
>>> fourth.shape
(20, 120, 3)

:func:`imread` returns a :class:`dask.array.Array` with exactly the shape and
dtype of ``ovlen.read`` with the same arguments, and computes to the same
values. :func:`imread_pages` stacks the pages of a multi-page file;
:func:`imread_levels` gives the resolution levels of an image as a list of
arrays, largest first.

Schedulers
----------
Every Dask scheduler computes the same array; they differ in where the
reads run. Reads release the GIL and run side by side in one process, so

* the threaded scheduler (Dask's default for arrays) reads as many chunks
  at once as it has threads, in the calling process, with no copying of
  the chunks between processes; the synchronous one reads one chunk after
  the other;
* the multiprocessing scheduler (``scheduler="processes"``) and
  ``dask.distributed`` workers in separate processes read in parallel too,
  and a distributed worker of several threads reads on all of them.

Each chunk is read on its scheduler thread alone (``threads=1``): the
parallelism is the scheduler's.

A worker must be able to import ``ovlen`` (and the file must be readable
where the worker runs: a URL needs no shared filesystem, each chunk
fetches the byte ranges it needs from the server itself, and a file's
bytes in memory go with the graph). Worker processes started on this
machine, by the multiprocessing scheduler or ``distributed.LocalCluster``,
inherit the environment, ``PYTHONPATH`` included.
"""

import bisect
import glob
import io
import itertools
import os
import pickle
import typing
import uuid

import dask.array as da
import numpy
from dask.array.core import normalize_chunks
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph
from dask.utils import parse_bytes

import ovlen
from ovlen._levels import find_levels
from ovlen._types import Axis, Damaged, Number, Source
from ovlen._request import (ONE_PIXEL, TIFF_HEADERS, axis_or_slice, damaged as damaged_of,
                            describe, describe_pages, directory, file_bytes, file_object_source,
                            guard_refusal, is_url, issued, memory_limit as memory_limit_of,
                            regular_file_descriptor, resolve, shown)
from ovlen._request import file_version as _file_version

__all__ = ["DEFAULT_CHUNK_BYTES", "imread", "imread_levels", "imread_pages"]


# The result bytes a default chunk holds at most, unless one strip or tile
# (a row of strips or tiles) holds more.
DEFAULT_CHUNK_BYTES = 64 * 2**20


def imread(path: typing.Union[Source, typing.Sequence[Source]],
           index: typing.Optional[Number] = None, offset: typing.Optional[Number] = None,
           rows: Axis = None, cols: Axis = None, chunks: typing.Any = None,
           memory_limit: typing.Optional[int] = None, damaged: Damaged = "error") -> da.Array:
    """A TIFF image as a lazy Dask array, computed by region reads of the module.

    Parameters
    ----------
    path, index, offset
        The file and the image directory, as for :func:`ovlen.read`. The
        directory is described (:func:`ovlen.info`) when this is called: its
        errors are raised and its warnings issued here; the reads of the
        chunks issue no warnings. A URL (a str beginning ``http://`` or
        ``https://``) is read as :func:`ovlen.read` reads it, each chunk
        fetching its own byte ranges wherever it is computed.

        The file's bytes in memory (bytes that begin as a TIFF file does, a
        bytearray, memoryview, mmap, uint8 NumPy array or any other buffer
        of one-byte items) are held as they are, without a copy, by one key
        of the graph that every chunk's task depends on; the chunks read
        them in place. A graph sent to other processes (the multiprocessing
        scheduler, ``dask.distributed``) carries them as bytes, once. Keep
        them unchanged while the array lives. A binary file object is a
        file too: a real file (its ``fileno()`` a regular file) by the name
        of the file it has open, so that every process on this machine
        opens it (a file deleted since it was opened, as a
        ``tempfile.TemporaryFile``, by ``/proc/PID/fd/N`` of this process,
        while it stays open here); an ``io.BytesIO`` by its value now; any
        other object with ``readinto`` and ``seek`` read whole into memory.

        ``path`` may also be a list or tuple of files or URLs, or a glob pattern
        (a name with ``*``, ``?`` or ``[`` that is not itself a file; the
        matching names sorted): the files are stacked along a new first
        axis, each with the chunks it would have alone, and ``index``,
        ``offset``, ``rows`` and ``cols`` apply to every file. Every file is
        described when this is called; one whose shape or dtype differs
        from the first's raises ValueError naming it, and a pattern that
        matches nothing raises ValueError. A file that has gone by the time
        a chunk is read raises :class:`ovlen.Error` naming it.
    rows, cols : slice or (start, incr, stop), optional
        The part of the image, with the meanings :func:`ovlen.read` gives
        them. The selection is pushed down into every chunk's region: with
        ``rows=slice(None, None, 4)`` the chunks read only every fourth row,
        and only the strips or tiles that hold those rows are decoded.
        Slicing the array afterwards (``imread(path)[::4]``) gives the same
        values, but every chunk it touches is read whole first.
    chunks : optional
        By default the chunks follow the file: each chunk is made of whole
        strips or tiles (whole rows of strips for a stripped image), merged
        into as few chunks of at most :data:`DEFAULT_CHUNK_BYTES` of result
        as they fit in, of sizes as even as the strips or tiles allow, so
        that no strip or tile is decoded by two chunks at increment 1 (at
        larger increments: no strip or tile that holds a selected row or
        column). A strip or row of tiles larger than that is a chunk alone. A byte size such as ``"8MiB"`` merges them to that size
        instead. Anything else is taken as :func:`dask.array.from_array`
        takes it (ints, tuples, dicts, -1, ``"auto"``, which rounds to
        whole strips or tiles); a pair chunks the rows and columns of an
        image of several planes and keeps the planes whole. Edges inside a
        strip or tile are allowed; the chunks on both sides then decode it.
    memory_limit : int, optional
        The memory limit of each chunk's read, as :func:`ovlen.read` takes
        it. Without it (None) the guard against decompression bombs applies
        twice: here, to the whole array (a lazy array larger than 1 GiB and
        more than 1000 times the bytes of its file raises
        :class:`ovlen.Error` "ovlen:resultTooLarge" when it is made, not
        when it is computed; a lazy array larger than the machine's memory
        is fine; a URL's size is not known, so its array is not checked),
        and to each chunk's read, as in :func:`ovlen.read`. Given,
        the whole array is not checked, and each chunk is read under the
        limit.
    damaged : {"error", "zero"}, optional
        As for :func:`ovlen.read`, for each chunk's read: a chunk that needs a
        strip or tile that cannot be decoded raises :class:`ovlen.Error`
        "ZELVAN:ovlen:damagedBlock" when it is computed, or, with "zero",
        reads it as zeros and issues the module's warning where it is
        computed.

    Returns
    -------
    dask.array.Array
        Shape (rows, columns) or (rows, columns, planes) and the dtype of
        ``ovlen.read(path, index, offset, rows, cols)[0]``; a stack of files
        (files, rows, columns[, planes]), carrying ``infos`` and ``paths``
        (None for a file in memory). The array object also carries ``info`` (the :class:`ovlen.ImageInfo` of the
        directory), ``colormap`` and ``photometric`` (as :func:`ovlen.read`
        returns them); arrays derived from it do not, use
        :func:`ovlen.info` for them.

    Notes
    -----
    A read of the whole image at increment 1 takes the module's whole-image
    path (:attr:`ovlen.ImageInfo.route`). The one of stripped images of
    several 8- or 16-bit samples keeps the stored bits, so its dtype can
    differ from that of region reads (see
    :attr:`ovlen.ImageInfo.region_dtype`). Such an array has the dtype of
    the whole-image read, like ``ovlen.read``: when it has several chunks,
    each chunk is a region read that asks the module for what the
    whole-image read gives for it (the same bits in the signed dtype,
    MinIsWhite samples as stored), so every chunk has that one dtype and
    the values of ``ovlen.read``.
    """
    limit = memory_limit_of(memory_limit, "dask.imread")
    damaged = damaged_of(damaged, "dask.imread")
    paths = _stacked_paths(path)
    if paths is None:
        filename, index, offset = _directory("dask.imread", path, index, offset)
        version = _file_version(_module(filename))
        whole = _describe(filename, index, offset, limit, stacklevel=3)
        return _imread(filename, index, offset, whole, rows, cols, chunks, version, limit,
                       damaged)
    return _imread_files(paths, index, offset, rows, cols, chunks, limit, damaged)


def _stacked_paths(path):
    """The files of a stack, or None for one file: a list or tuple of files
    as given, or the sorted names matching a glob pattern (a name with *, ?
    or [ that names no file itself; never a file's own bytes)."""
    if isinstance(path, (list, tuple)):
        if not path:
            raise ValueError("ovlen.dask.imread: no files given")
        return list(path)
    if not isinstance(path, (str, bytes, os.PathLike)) or is_url(path):
        return None
    if isinstance(path, bytes) and path[:4] in TIFF_HEADERS:
        return None
    name = os.fspath(path)
    magic = (b"*", b"?", b"[") if isinstance(name, bytes) else ("*", "?", "[")
    if not any(m in name for m in magic) or os.path.exists(name):
        return None
    matches = sorted(glob.glob(name))
    if not matches:
        raise ValueError(f"ovlen.dask.imread: no files match {os.fsdecode(name)!r}")
    return matches


def _imread_files(paths, index, offset, rows, cols, chunks, limit, damaged):
    """The files as one array stacked along a new first axis, each file's
    chunks as for one file. Every file is described here, once; a file of
    another shape or dtype than the first is refused now, not when the
    array is computed."""
    arrays = []
    for number, path in enumerate(paths, start=1):
        filename, file_index, file_offset = _directory("dask.imread", path, index, offset)
        version = _file_version(_module(filename))
        whole = _describe(filename, file_index, file_offset, limit, stacklevel=4)
        array = _imread(filename, file_index, file_offset, whole, rows, cols, chunks, version,
                        limit, damaged)
        if arrays and (array.shape != arrays[0].shape or array.dtype != arrays[0].dtype):
            raise ValueError(
                f"ovlen.dask.imread: {_shown(filename, number)} is "
                f"{' × '.join(map(str, array.shape))} {array.dtype}, unlike "
                f"{_shown(arrays[0].filename, 1)} "
                f"({' × '.join(map(str, arrays[0].shape))} {arrays[0].dtype}); a stack of files "
                "needs one shape and dtype")
        array.filename = filename
        arrays.append(array)
    stack = da.stack(arrays)
    _check_array(stack.nbytes, [array.filename for array in arrays], limit)
    stack.infos = [array.info for array in arrays]
    stack.paths = [None if isinstance(array.filename, _Bytes) else os.fsdecode(array.filename)
                   for array in arrays]
    return stack


def imread_levels(path: Source, index: typing.Optional[Number] = None,
                  offset: typing.Optional[Number] = None, chunks: typing.Any = None,
                  memory_limit: typing.Optional[int] = None,
                  damaged: Damaged = "error") -> typing.List[da.Array]:
    """The resolution levels of an image as a list of lazy Dask arrays,
    largest first: the multiscale list napari and dask-image take.

    The levels are those :func:`ovlen.levels` lists for ``path``, ``index``
    and ``offset`` (its errors are raised and its warnings issued here). Each
    array is the one :func:`imread` makes of its level, selected by the
    level's offset: the same shape, dtype, chunks (``chunks`` applies to
    every level, cut as each level's strips or tiles are), values and
    attributes (``info``: the level's :class:`ovlen.ImageInfo`), and no
    chunk walks the chain. ``memory_limit`` and ``damaged`` are as for
    :func:`imread`, for every level. An image without a pyramid gives a list
    of one array.
    """
    filename, index, offset = directory("dask.imread_levels", path, index, offset)
    limit = memory_limit_of(memory_limit, "dask.imread_levels")
    damaged = damaged_of(damaged, "dask.imread_levels")
    version = _file_version(filename)
    return [_imread(filename, None, float(level.offset), whole, None, None, chunks, version,
                    limit, damaged)
            for level, whole in find_levels(filename, index, offset, limit, stacklevel=2)]


def imread_pages(path: Source, chunks: typing.Any = None,
                 memory_limit: typing.Optional[int] = None,
                 damaged: Damaged = "error") -> da.Array:
    """The pages of a multi-page TIFF file as one lazy (pages, rows, columns
    [, planes]) Dask array.

    Every directory of the file's main chain is a page, read whole; all must
    have the same shape and dtype, or ValueError names the first page that
    differs from page 1. The pages are described as :func:`ovlen.pages`
    describes them, in one pass of the chain (its errors are raised and its
    warnings issued here; a chain that cannot be followed to its end gives
    the pages before the break), and each chunk selects its page by the
    page's offset, so no read walks the chain. ``chunks`` applies to each
    page, as for :func:`imread`; a chunk never spans pages. The array
    carries ``infos``, the :class:`ovlen.ImageInfo` of every page.
    ``memory_limit`` is as for :func:`imread`: without it the guard
    applies to the whole stack of pages and to each chunk's read.
    ``damaged`` is as for :func:`imread`. ``path`` takes what :func:`imread`
    takes for one file, file objects and bytes in memory included.
    """
    filename, _, _ = _directory("dask.imread_pages", path, None, None)
    limit = memory_limit_of(memory_limit, "dask.imread_pages")
    damaged = damaged_of(damaged, "dask.imread_pages")
    version = _file_version(_module(filename))
    pages = issued(describe_pages(_module(filename), limit), stacklevel=2)
    first = pages[0].info
    for number, page in enumerate(pages[1:], start=2):
        if page.info.shape != first.shape or page.info.dtype != first.dtype:
            raise ValueError(
                f"ovlen.dask.imread_pages: page {number} of {_shown(filename)} is "
                f"{_shape_text(page.info)}, unlike page 1 ({_shape_text(first)}); a stack of "
                "pages needs one shape and dtype")
    stack = _page_stack(filename, pages, chunks, version, limit, damaged)
    _check_array(stack.nbytes, [filename], limit)
    stack.infos = [page.info for page in pages]
    return stack


def _page_stack(filename, pages, chunks, version, limit, damaged):
    """The pages, each read whole by its offset and cut as it would be alone,
    stacked along a new first axis. Pages stored alike (one layout for every
    page, as a file of thousands of pages has) are cut once and make one
    graph of a task per chunk of each page; pages cut differently are
    stacked by Dask, which recuts them to common chunks."""
    layouts, page_layouts = {}, []
    for page in pages:
        info = page.info
        key = (info.tiled, info.tile_shape, info.rows_per_strip, page.dtype,
               page.keeps_stored_bits)
        if key not in layouts:
            layouts[key] = _layout(filename, None, float(info.offset), page, None, None, chunks,
                                   limit)
        page_layouts.append(layouts[key])
    if len({(layout.chunks, layout.dtype) for layout in layouts.values()}) > 1:
        return da.stack([
            _image_array(filename, None, float(page.info.offset), page.info, layout, version,
                         limit, damaged)
            for page, layout in zip(pages, page_layouts)])
    first = page_layouts[0]
    row_axis, col_axis, dtype = first.row_axis, first.col_axis, first.dtype
    offsets = numpy.array([float(page.info.offset) for page in pages])
    stored_bits = numpy.array([layout.stored_bits for layout in page_layouts])
    name = "ovlen-imread-pages-" + tokenize(filename, offsets, vars(row_axis), vars(col_axis),
                                            first.chunks, str(dtype), stored_bits, version,
                                            damaged)
    reads = list(_chunk_reads(first, pages[0].info.planes))
    source = _in_task(filename)
    graph = {}
    for number, (offset, layout) in enumerate(zip(offsets.tolist(), page_layouts)):
        for indices, chunk_shape, read in reads:
            key = (name, number) + indices
            if read is None:
                graph[key] = (numpy.empty, (1,) + chunk_shape, dtype)
                continue
            region_rows, region_cols, planes = read
            graph[key] = (_read_page_chunk, source, version, None, offset, region_rows,
                          region_cols, row_axis.reversed, col_axis.reversed, planes,
                          layout.stored_bits, limit, damaged)
    layer = _graph(name, graph, filename)
    return da.Array(layer, name, ((1,) * len(pages),) + first.chunks,
                    meta=numpy.empty((0,) * (1 + len(first.shape)), dtype))


def _check_array(nbytes, filenames, limit):
    """Without a memory limit, raises the guard's Error for a lazy array of
    nbytes made from the files: more than 1 GiB and more than 1000 times
    their bytes. Not against the machine's memory: a lazy array is made to
    be larger than that, and each chunk's read is guarded by itself. Nor
    when a file is a URL, whose size is not known before it is read."""
    if limit is not None:
        return
    sizes = [file_bytes(_module(filename)) for filename in filenames]
    if None in sizes:
        return
    refusal = guard_refusal(
        "The array needs", nbytes, sum(sizes), False,
        "Pass memory_limit= (the bytes each chunk's read may take) to make it anyway.")
    if refusal is not None:
        raise refusal


def _describe(filename, index, offset, limit, stacklevel):
    """The module's description of the whole image of a directory, its
    warnings issued at the line stacklevel frames up from here, before its
    error."""
    return issued(describe(_module(filename), index, offset, memory_limit=limit), stacklevel)


def _shape_text(description):
    return " × ".join(map(str, description.shape)) + f" {description.dtype}"


class _Axis:
    """The rows (or columns) of a request: image index first + i·step of
    output index i < count, handed out reversed when reversed_."""

    def __init__(self, first, step, count, reversed_):
        self.first, self.step, self.count, self.reversed = first, step, count, reversed_

    def region(self, begin, end):
        """The module's (start, incr, stop) for output indices [begin, end):
        the same image indices in forward order (reversed after the read
        when the axis is)."""
        if self.reversed:
            begin, end = self.count - end, self.count - begin
        start = self.first + begin * self.step
        return (float(start), float(self.step), float(start + (end - 1 - begin) * self.step))

    def block_runs(self, block):
        """The numbers of consecutive output indices (in output order) that
        fall into one block of `block` image indices."""
        runs = []
        i = 0
        while i < self.count:
            next_block = ((self.first + i * self.step) // block + 1) * block
            j = min(-(-(next_block - self.first) // self.step), self.count)
            runs.append(j - i)
            i = j
        return runs[::-1] if self.reversed else runs


def _region(filename, index, offset, rows, cols, whole):
    """The rows and columns an imread selects, as _Axis, and the module's
    description of the region read for them. Slices are resolved against
    the image's size, (start, incr, stop) tuples by the module, which
    refuses them as a read does (the warnings were issued with the whole
    image's description)."""
    extent = (whole.info.rows, whole.info.columns)
    if rows is None and cols is None:
        return [_Axis(0, 1, n, False) for n in extent], whole
    given = [isinstance(value, tuple) for value in (rows, cols)]
    resolved = [resolve(value, n) for value, n in zip((rows, cols), extent)]
    empty = any(count == 0 for _, count, _ in resolved)
    if empty:
        # Nothing is read. As for ovlen.read, the module still checks and
        # counts a tuple, and one pixel stands for the rest.
        requested = [value if tuple_ else ONE_PIXEL
                     for (value, _, _), tuple_ in zip(resolved, given)]
    else:
        requested = [value for value, _, _ in resolved]
    error, _, described = describe(_module(filename), index, offset, *requested,
                                   count_directories=False)
    if error is not None:
        raise error
    axes = []
    for (start, incr, _), size, (_, count, reversed_), tuple_, n in zip(
            described.region, described.shape, resolved, given, extent):
        if empty and not tuple_:
            axes.append(_Axis(0, 1, n if count is None else count, False))
        else:
            axes.append(_Axis(start, incr, size, reversed_))
    return axes, described


def _directory(function, path, index, offset):
    """The file as the graph holds it (a path or URL as the module takes it,
    or _Bytes), and the directory as the module takes them."""
    filename, index, offset = directory(function, _graph_file(function, path), index, offset)
    return (_Bytes(filename) if isinstance(filename, memoryview) else filename), index, offset


def _graph_file(function, path):
    """The file of a binary file object in a form a graph can carry to other
    processes: a real file by the name of the file it has open; an
    io.BytesIO by its value (bytes, no copy of a BytesIO made from bytes and
    not written since), so that later writes to it are not read; any other
    file object read whole, as ovlen.read reads it. Anything else as it
    is."""
    descriptor = regular_file_descriptor(path)
    if descriptor is not None:
        return _open_file_name(descriptor)
    if isinstance(path, io.BytesIO):
        return memoryview(path.getvalue())
    from_object = file_object_source(function, path)
    return path if from_object is None else from_object


def _open_file_name(descriptor):
    """A path of the file open on descriptor that every process on this
    machine can open: the name it has (what /proc/self/fd/N links to), when
    that name still leads to the same file; otherwise (a file deleted or
    renamed since it was opened, such as a tempfile.TemporaryFile) this
    process's link to the descriptor, /proc/PID/fd/N, which lasts as long as
    the file stays open here. /proc/self/fd/N would name another file in
    another process."""
    opened = os.fstat(descriptor)
    name = os.readlink(f"/proc/self/fd/{descriptor}".encode())
    try:
        named = os.stat(name)
        if os.path.isabs(name) and (named.st_dev, named.st_ino) == (opened.st_dev, opened.st_ino):
            return name
    except OSError:
        pass
    return f"/proc/{os.getpid()}/fd/{descriptor}".encode()


class _Bytes:
    """A file's bytes in memory, as one key of a graph holds them: the
    tasks of the chunks depend on that key, so that a graph holds the bytes
    once, not once a chunk. Held as given, without a copy, and read in
    place in this process; pickled (a graph sent to other processes) as the
    bytes themselves, out of band where the pickler takes buffers (pickle
    protocol 5, as distributed's serialization does)."""

    def __init__(self, view, token=None):
        self.view = view
        # What names the bytes in the graph: hashing a whole file to name
        # it would cost as much as reading it.
        self.token = token or uuid.uuid4().hex
        self.key = "ovlen-bytes-" + self.token

    def __reduce_ex__(self, protocol):
        data = pickle.PickleBuffer(self.view) if protocol >= 5 else self.view.tobytes()
        return _unpickled_bytes, (data, self.token)

    def __dask_tokenize__(self):
        return self.token


def _unpickled_bytes(data, token):
    view = memoryview(data)
    return _Bytes(view if view.format == "B" and view.ndim == 1 else view.cast("B"), token)


def _module(filename):
    """The file as the module takes it: _Bytes as their memoryview."""
    return filename.view if isinstance(filename, _Bytes) else filename


def _in_task(filename):
    """The file as a chunk's task names it: _Bytes by their key, whose value
    the task is given."""
    return filename.key if isinstance(filename, _Bytes) else filename


def _graph(name, tasks, filename):
    """The HighLevelGraph of a layer of the chunks' tasks, over a layer of
    the one key that holds the file's bytes when they are in memory."""
    if not isinstance(filename, _Bytes):
        return HighLevelGraph.from_collections(name, tasks, dependencies=())
    return HighLevelGraph({filename.key: {filename.key: filename}, name: tasks},
                          {filename.key: set(), name: {filename.key}})


def _shown(filename, number=None):
    """A file as messages name it; bytes in memory by their place in a list
    of files, when they have one."""
    if isinstance(filename, _Bytes) and number is not None:
        return f"file {number} of the list (bytes in memory)"
    return shown(_module(filename))


class _Layout(typing.NamedTuple):
    """How an image's array is cut: the rows and columns read (_Axis), the
    dtype and shape of the array, its chunks, and whether the region reads
    of its chunks ask the module for the stored bits."""

    row_axis: "_Axis"
    col_axis: "_Axis"
    dtype: numpy.dtype
    shape: tuple
    chunks: tuple
    stored_bits: bool


def _layout(filename, index, offset, whole, rows, cols, chunks, limit):
    description = whole.info
    rows = axis_or_slice("rows", rows, "dask.imread")
    cols = axis_or_slice("cols", cols, "dask.imread")
    (row_axis, col_axis), region = _region(filename, index, offset, rows, cols, whole)

    # The array has the dtype of the read of its selection. When that read
    # keeps the stored bits (the whole image of a stripped file of several
    # 8- or 16-bit samples), the region reads of several chunks ask the
    # module for them too; a single chunk is that read itself.
    dtype = region.dtype
    shape = (row_axis.count, col_axis.count)
    if description.planes > 1:
        shape += (description.planes,)
    # Before the chunks: a bomb's graph would be as runaway as its compute.
    _check_array(int(numpy.prod(shape, dtype=object)) * dtype.itemsize, [filename], limit)
    chunks = _chunks(chunks, shape, dtype, description, row_axis, col_axis)
    stored_bits = region.keeps_stored_bits and not all(len(c) == 1 for c in chunks[:2])
    return _Layout(row_axis, col_axis, dtype, shape, chunks, stored_bits)


def _chunk_reads(layout, planes):
    """Each chunk of an image of `planes` planes cut as the layout says: its
    chunk indices, its shape, and the module's rows and columns and the
    planes kept for its read (None for a chunk of no elements)."""
    row_axis, col_axis, chunks = layout.row_axis, layout.col_axis, layout.chunks
    row_edges, col_edges = _edges(chunks[0]), _edges(chunks[1])
    plane_edges = _edges(chunks[2]) if len(chunks) > 2 else [(None, None)]
    for i, (r0, r1) in enumerate(row_edges):
        for j, (c0, c1) in enumerate(col_edges):
            for k, (p0, p1) in enumerate(plane_edges):
                indices = (i, j) if len(chunks) == 2 else (i, j, k)
                chunk_shape = (r1 - r0, c1 - c0) + (() if p0 is None else (p1 - p0,))
                if 0 in chunk_shape:
                    yield indices, chunk_shape, None
                    continue
                kept = None
                if p0 is not None and (p0, p1) != (0, planes):
                    kept = (p0, p1)
                yield indices, chunk_shape, (row_axis.region(r0, r1), col_axis.region(c0, c1),
                                             kept)


def _imread(filename, index, offset, whole, rows, cols, chunks, version, limit, damaged):
    layout = _layout(filename, index, offset, whole, rows, cols, chunks, limit)
    return _image_array(filename, index, offset, whole.info, layout, version, limit, damaged)


def _image_array(filename, index, offset, description, layout, version, limit, damaged):
    row_axis, col_axis, dtype = layout.row_axis, layout.col_axis, layout.dtype
    name = "ovlen-imread-" + tokenize(filename, index, offset, vars(row_axis), vars(col_axis),
                                      layout.chunks, str(dtype), version, damaged)
    source = _in_task(filename)
    graph = {}
    for indices, chunk_shape, read in _chunk_reads(layout, description.planes):
        key = (name,) + indices
        if read is None:
            graph[key] = (numpy.empty, chunk_shape, dtype)
            continue
        region_rows, region_cols, planes = read
        graph[key] = (_read_chunk, source, version, index, offset, region_rows, region_cols,
                      row_axis.reversed, col_axis.reversed, planes, layout.stored_bits, limit,
                      damaged)
    layer = _graph(name, graph, filename)
    array = da.Array(layer, name, layout.chunks, meta=numpy.empty((0,) * len(layout.shape), dtype))
    array.info = description
    array.colormap = description.colormap
    array.photometric = description.photometric
    return array


def _read_chunk(filename, version, index, offset, rows, cols, reverse_rows, reverse_cols,
                planes, stored_bits, memory_limit, damaged):
    """One chunk: one region read of the module (run where the chunk is
    computed), on the scheduler's thread alone: the scheduler already reads
    chunks side by side. The read opens the file once and says itself
    whether its samples are half floats. Its warnings were issued when the
    array was made; whether it asks for the stored bits was found then too.
    The file must be the version the array was made from, after the read,
    so that no array mixes chunks of two versions.
    memory_limit is the array's, None the guard's; damaged its "damaged":
    blocks read as zeros are only found now, and their warnings are issued
    here, where the chunk is computed. A file in memory comes as the _Bytes
    of the graph's key that holds it."""
    image = ovlen._lazy_read(  # pylint: disable=protected-access
        _module(filename), version, index, offset, rows, cols, 1.0, stored_bits, memory_limit,
        damaged, stacklevel=2)
    if reverse_rows:
        image = image[::-1]
    if reverse_cols:
        image = image[:, ::-1]
    if planes is not None:
        image = image[:, :, planes[0]:planes[1]]
    return image


def _read_page_chunk(*arguments):
    """A chunk of one page of a stack of pages: _read_chunk's, one page deep."""
    return _read_chunk(*arguments)[numpy.newaxis]


def _edges(sizes):
    edges = []
    start = 0
    for size in sizes:
        edges.append((start, start + size))
        start += size
    return edges


def _chunk_size(value):
    """Refuses a chunk size of one axis that is no positive number of
    elements, -1 (the whole axis) or None."""
    if value is None or value == "auto" or isinstance(value, (tuple, list)):
        return
    if isinstance(value, bool) or not isinstance(value, (int, numpy.integer)):
        raise ValueError(f"ovlen.dask.imread: a chunk size is a whole number of elements, "
                         f"not {value!r}")
    if value == 0 or value < -1:
        raise ValueError(f"ovlen.dask.imread: a chunk size is at least 1 element (or -1, the "
                         f"whole axis), not {value}")


def _chunks(chunks, shape, dtype, description, row_axis, col_axis):
    """The chunks of the array: the file's blocks merged to a byte budget, or
    what the caller asked for."""
    budget = DEFAULT_CHUNK_BYTES
    if isinstance(chunks, str) and chunks != "auto":
        try:
            budget = parse_bytes(chunks)
        except ValueError as error:
            raise ValueError(f"ovlen.dask.imread: chunks={chunks!r}: {error}") from None
        if budget <= 0:
            raise ValueError(f"ovlen.dask.imread: chunks={chunks!r} is no bytes at all")
        chunks = None
    elif isinstance(chunks, (tuple, list, dict)):
        for value in chunks.values() if isinstance(chunks, dict) else chunks:
            _chunk_size(value)
    else:
        _chunk_size(chunks)
    planes = shape[2:]
    if isinstance(chunks, (tuple, list)) and len(chunks) == 2 and planes:
        chunks = tuple(chunks) + (-1,)
    if 0 in shape:
        return normalize_chunks(-1 if chunks is None else chunks, shape, dtype=dtype)
    if description.tiled:
        row_block, col_block = description.tile_shape
    else:
        row_block, col_block = description.rows_per_strip, description.columns
    row_runs = row_axis.block_runs(max(row_block, 1))
    col_runs = col_axis.block_runs(max(col_block, 1))
    if chunks is not None:
        file_chunks = (tuple(row_runs), tuple(col_runs)) + tuple((p,) for p in planes)
        return normalize_chunks(chunks, shape, dtype=dtype, previous_chunks=file_chunks)

    pixel_bytes = dtype.itemsize * (planes[0] if planes else 1)
    pixels = max(budget // pixel_bytes, 1)
    tallest = max(row_runs)
    col_chunks = [col_axis.count]
    if tallest * col_axis.count > pixels:
        col_chunks = _merge(col_runs, max(pixels // tallest, 1))
    row_chunks = _merge(row_runs, max(pixels // max(col_chunks), 1))
    return (tuple(row_chunks), tuple(col_chunks)) + tuple((p,) for p in planes)


def _merge(runs, limit):
    """Consecutive runs summed into as few chunks as hold at most limit each
    (a run larger than limit alone), their sizes as even as the runs allow."""
    edges = list(itertools.accumulate(runs, initial=0))
    total = edges[-1]
    single_runs = set(zip(edges, edges[1:]))
    for count in range(max(1, -(-total // limit)), len(runs)):
        cuts = [0]
        for i in range(1, count):
            # The run edge nearest to an even share, past the last cut.
            share = total * i / count
            at = bisect.bisect_left(edges, share)
            nearest = min(edges[max(at - 1, 0):at + 1], key=lambda e, s=share: abs(e - s))
            if cuts[-1] < nearest < total:
                cuts.append(nearest)
        cuts.append(total)
        chunks = list(zip(cuts, cuts[1:]))
        if all(b - a <= limit or (a, b) in single_runs for a, b in chunks):
            return [b - a for a, b in chunks]
    return list(runs)
