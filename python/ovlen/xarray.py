"""TIFF images as lazy xarray Datasets: the backend ``engine="ovlen"``.

>>> import xarray, ovlen.xarray
>>> engine = ovlen.xarray.OvlenBackendEntrypoint      # installed with pip: engine="ovlen"
>>> dataset = xarray.open_dataset("samples/gradient-rgb.tif", engine=engine)   # nothing read yet
>>> fourth = dataset.image.isel(y=slice(None, None, 4), x=slice(None, None, 4)).values
>>> fourth.shape
(20, 30, 3)
>>> lazy = xarray.open_dataset("samples/gradient-rgb.tif", engine=engine, chunks={})  # Dask

Installed with pip, the package registers :class:`OvlenBackendEntrypoint`
as the xarray backend named "ovlen"; without its metadata (a build tree,
``cmake --install``) ``engine=ovlen.xarray.OvlenBackendEntrypoint`` does
the same.

The Dataset holds the image as the variable ``image``, of dims ("y", "x")
or ("y", "x", "band") and the dtype of ``ovlen.read``, and, for a palette
image, ``colormap`` of dims ("color_index", "rgb"). Opening describes the
directory (its errors are raised, its warnings issued then) and reads no
pixels. Every selection of ``image`` (``isel``, ``[...]``, a Dask chunk) is
made by region reads of the module: a slice, with any step, is read as the
module's exact strided region, so only the strips or tiles that hold a
selected row and column are decoded.
"""

import io
import math
import operator
import os
import typing

import numpy
import xarray
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

import ovlen
from ovlen._types import Damaged, Number, Source
from ovlen._request import (DESCRIPTION_SHOWN, cut, damaged as damaged_of,
                            describe, directory, file_version, is_url, issued,
                            memory_limit as memory_limit_of, source_of, threads as threads_of)

__all__ = ["OvlenBackendArray", "OvlenBackendEntrypoint"]

# How the function names itself in the errors of its arguments.
FUNCTION = "xarray"

# The names of ResolutionUnit's values.
RESOLUTION_UNITS = {1: "none", 2: "inch", 3: "centimeter"}


class OvlenBackendEntrypoint(BackendEntrypoint):
    """The xarray backend of ovlen: ``xarray.open_dataset(source,
    engine="ovlen", index=..., offset=..., threads=..., damaged=...,
    memory_limit=...)``.

    ``source`` is a path, a URL (a str beginning ``http://`` or
    ``https://``), the file's bytes (bytes, bytearray, a uint8 NumPy array,
    any one-byte buffer) or a binary file object, as :func:`ovlen.read`
    takes them; ``index``, ``offset``, ``threads``, ``damaged`` and
    ``memory_limit`` are :func:`ovlen.read`'s, for every read the Dataset
    makes. The Dataset pickles (for Dask's distributed scheduler) when its
    source does: a path, a URL, bytes, a bytearray, a NumPy array, a BytesIO.

    Not chosen by a file's name: ``xarray.open_dataset("scan.tif")`` without
    ``engine`` keeps whatever backend it found before.
    """

    description = "TIFF images through ovlen: lazy, exact strided region reads"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "index", "offset",
                               "threads", "damaged", "memory_limit")

    def open_dataset(self, filename_or_obj: typing.Union[Source, typing.Any], *,
                     drop_variables: typing.Union[str, typing.Iterable[str], None] = None,
                     index: typing.Optional[Number] = None,
                     offset: typing.Optional[Number] = None,
                     threads: typing.Optional[int] = None, damaged: Damaged = "error",
                     memory_limit: typing.Optional[int] = None) -> xarray.Dataset:
        kept = kept_source(filename_or_obj)
        filename, index, offset = directory(FUNCTION, kept, index, offset)
        threads = threads_of(threads, FUNCTION)
        damaged = damaged_of(damaged, FUNCTION)
        limit = memory_limit_of(memory_limit, FUNCTION)
        version = file_version(filename)
        # stacklevel: the caller of xarray.open_dataset, which calls this.
        whole = issued(describe(filename, index, offset, count_directories=False,
                                memory_limit=limit), stacklevel=3)
        info = whole.info
        array = OvlenBackendArray(kept, index, offset, info.shape, whole.dtype,
                                  whole.keeps_stored_bits, block_shape(info), threads, damaged,
                                  limit, version)
        dims = ("y", "x") if info.planes == 1 else ("y", "x", "band")
        encoding = {"preferred_chunks": dict(zip(dims, preferred_chunks(info)))}
        image = xarray.Variable(dims, indexing.LazilyIndexedArray(array), attrs=attributes(info),
                                encoding=encoding)
        variables = {"image": image}
        if info.colormap.size:
            variables["colormap"] = xarray.Variable(("color_index", "rgb"), info.colormap)
        dropped = {drop_variables} if isinstance(drop_variables, str) else set(
            drop_variables or ())
        variables = {name: v for name, v in variables.items() if name not in dropped}
        coords = {"rgb": ["red", "green", "blue"]} if "colormap" in variables else {}
        return xarray.Dataset(variables, coords=coords)

    def guess_can_open(self, filename_or_obj) -> bool:
        # Only asked for by engine="ovlen": a TIFF file may be meant for
        # another backend, which a guess by name would take from it.
        return False


def kept_source(source):
    """What the backend array keeps of the source, to find the file again
    at each read, in this process or another: a path made absolute (a
    worker may run elsewhere), a URL or a buffer as given, a real file
    object as it is (it is read through its descriptor), a BytesIO as it is
    (it lends its buffer), the bytes of any other file object, read once."""
    if is_url(source):
        return source
    if isinstance(source, os.PathLike):
        source = os.fspath(source)
    found = source_of(FUNCTION, source)
    if isinstance(source, (str, bytes)) and isinstance(found, bytes):
        return os.path.abspath(source)
    if (isinstance(found, memoryview) and hasattr(source, "readinto")
            and not isinstance(source, io.BytesIO)):
        return found.obj if found.nbytes == len(found.obj) else found.tobytes()
    return source


def block_shape(info):
    """The rows and columns of a strip or tile: reads of selected rows or
    columns are split where a whole block lies between two of them."""
    if info.tiled:
        return info.tile_shape
    return (max(info.rows_per_strip, 1), max(info.columns, 1))


def preferred_chunks(info):
    """Dask chunks of whole strips or tiles, all planes in one."""
    rows, cols = block_shape(info)
    return (rows, cols) + ((info.planes,) if info.planes > 1 else ())


def attributes(info):
    """The image's facts as attributes that any file format stores: str and
    numbers only, none for a tag the file lacks. The whole description is
    ``ovlen.info(...).description``."""
    attrs = {}
    if not math.isnan(info.photometric):
        attrs["photometric"] = int(info.photometric)
    attrs["orientation"] = info.orientation
    if info.x_resolution is not None:
        attrs["x_resolution"] = info.x_resolution
    if info.y_resolution is not None:
        attrs["y_resolution"] = info.y_resolution
    attrs["resolution_unit"] = RESOLUTION_UNITS.get(info.resolution_unit,
                                                    str(info.resolution_unit))
    for name in ("description", "software", "datetime"):
        text = getattr(info, name)
        if text:
            attrs[name] = cut(text, DESCRIPTION_SHOWN) if name == "description" else text
    attrs["directory_offset"] = info.offset
    return attrs


class OvlenBackendArray(BackendArray):
    """The image of one directory, read by region reads of the module when
    it is indexed. It holds the source and plain values only, so it pickles
    (when its source does) and is read on any thread or worker at once: each
    selection is its own reads, with no lock and nothing shared.

    Basic and outer indexing: an int, a slice with any step (a negative one
    is read forward and reversed as a view), or, on either axis, an array of
    ints. Each slice is one exact strided read of the module. The ints of an
    array are sorted and split where a whole strip or tile lies between two
    of them; each such group is read as the strided region of their common
    step (from the first to the last of them), and the selected rows and
    columns are taken from those reads. So no block that holds no selected
    row and column is decoded, and none twice; a group of unevenly spaced
    ints also reads the rows between them that its step gives. The band
    axis is selected from the rows and columns read (the module reads every
    plane of a pixel together).
    """

    def __init__(self, source, index, offset, shape, dtype, stored_bits, block, threads,
                 damaged, memory_limit, version):
        self.source, self.index, self.offset = source, index, offset
        self.shape, self.dtype = tuple(shape), numpy.dtype(dtype)
        # A region of an image whose whole read keeps the stored bits asks
        # the module for them, so that every read has the whole read's dtype
        # and values.
        self.stored_bits = stored_bits
        self.block = tuple(block)
        self.threads, self.damaged, self.memory_limit = threads, damaged, memory_limit
        self.version = version

    def __getitem__(self, key):
        # The keys are taken whole, not through xarray's explicit indexing
        # adapter: its forward form of a slice of negative step drops the
        # last element when the step does not divide the span (this
        # version's xarray reads 50 of the 51 rows of [::-3] of 151).
        if isinstance(key, indexing.VectorizedIndexer):
            return self._pointwise(key.tuple)
        return self._selected(key.tuple)

    def _pointwise(self, key):
        """Vectorized (pointwise) indexing: the outer selection of every
        index an array names, then the points picked from it."""
        outer, points = [], []
        for k in key:
            if isinstance(k, slice):
                outer.append(k)
                points.append(slice(None))
            else:
                unique, inverse = numpy.unique(k, return_inverse=True)
                outer.append(unique)
                points.append(inverse.reshape(numpy.shape(k)))
        return indexing.NumpyIndexingAdapter(self._selected(outer))[
            indexing.VectorizedIndexer(tuple(points))]

    def _selected(self, key):
        """The image at a tuple of ints, slices and int arrays."""
        key = tuple(key) + (slice(None),) * (len(self.shape) - len(key))
        rows, cols = (_Selection.of(k, n, b) for k, n, b in zip(key, self.shape, self.block))
        if rows.count == 0 or cols.count == 0:
            image = numpy.empty((rows.count, cols.count) + self.shape[2:], self.dtype)
        else:
            image = cols.taken(rows.taken(self._reads(rows.segments, cols.segments), 0), 1)
        image = image[(rows.squeezed, cols.squeezed)]
        return image[(Ellipsis,) + key[2:]] if len(key) > 2 else image

    def _reads(self, row_segments, col_segments):
        """The read of every pair of segments, joined in image order."""
        if len(row_segments) == len(col_segments) == 1:
            return self._read(row_segments[0], col_segments[0])
        return numpy.concatenate([
            numpy.concatenate([self._read(rows, cols) for cols in col_segments], axis=1)
            for rows in row_segments])

    def _read(self, rows, cols):
        """One region read of the module, rows and cols (first, step, count),
        on this thread: its error raised, of its warnings only those of
        blocks read as zeros issued (the others were issued at the open)."""
        return ovlen._lazy_read(  # pylint: disable=protected-access
            source_of(FUNCTION, self.source), self.version, self.index, self.offset,
            self._axis(rows, 0), self._axis(cols, 1), self.threads, self.stored_bits,
            self.memory_limit, self.damaged, stacklevel=2)

    def _axis(self, segment, axis):
        """The module's (start, incr, stop) of a segment; None for the whole
        extent at increment 1, which a whole-image read takes as its own."""
        first, step, count = segment
        if first == 0 and count == self.shape[axis] and (step == 1 or count == 1):
            return None
        return (float(first), float(step if count > 1 else 1),
                float(first + (count - 1) * step))


class _Selection(typing.NamedTuple):
    """What one axis selects: the module's reads of it (first, step, count)
    in image order, how the rows they give become those asked for (None:
    as read; a slice reversing them; an int array picking them), and
    whether the axis goes (an int)."""

    segments: list
    take: typing.Any
    squeeze: bool

    @property
    def count(self):
        return sum(count for _, _, count in self.segments)

    @property
    def squeezed(self):
        return 0 if self.squeeze else slice(None)

    def taken(self, image, axis):
        if self.take is None:
            return image
        if isinstance(self.take, slice):
            return image[(slice(None),) * axis + (self.take,)]
        return numpy.take(image, self.take, axis=axis)

    @classmethod
    def of(cls, key, extent, block):
        """The selection of key (int, slice or int array) on an axis of
        extent indices and blocks of block."""
        if isinstance(key, slice):
            selected = range(*key.indices(extent))
            if not selected:
                return cls([], None, False)
            if selected.step > 0:
                return cls([(selected.start, selected.step, len(selected))], None, False)
            return cls([(selected[-1], -selected.step, len(selected))], slice(None, None, -1),
                       False)
        if numpy.ndim(key) == 0:
            return cls([(_in_range(operator.index(key), extent), 1, 1)], None, True)
        wanted = numpy.asarray(key)
        if wanted.size and wanted.dtype.kind not in "iu":
            raise IndexError(f"ovlen.xarray: an array index must hold ints, not {wanted.dtype}")
        wanted = numpy.where(wanted < 0, wanted + extent, wanted).astype(numpy.int64).ravel()
        if wanted.size and (wanted.min() < 0 or wanted.max() >= extent):
            raise IndexError(f"ovlen.xarray: index out of range for an axis of {extent}")
        unique, inverse = numpy.unique(wanted, return_inverse=True)
        segments, positions = _groups(unique, block)
        taken = positions[inverse]
        if numpy.array_equal(taken, numpy.arange(sum(count for _, _, count in segments))):
            taken = None  # evenly spaced, ascending: the reads are the selection
        return cls(segments, taken, False)


def _in_range(index, extent):
    if not -extent <= index < extent:
        raise IndexError(f"ovlen.xarray: index {index} is out of range for an axis of {extent}")
    return index % extent


def _groups(unique, block):
    """Sorted distinct indices as strided reads, and where each index lies in
    the rows they give. A new read starts where a whole block lies between
    two indices; each read steps by its indices' common divisor."""
    if not unique.size:
        return [], numpy.empty(0, numpy.int64)
    blocks = unique // block
    cuts = numpy.flatnonzero(numpy.diff(blocks) > 1) + 1
    segments, positions, done = [], [], 0
    for group in numpy.split(unique, cuts):
        first = int(group[0])
        step = int(numpy.gcd.reduce(numpy.diff(group))) if len(group) > 1 else 1
        count = (int(group[-1]) - first) // step + 1
        segments.append((first, step, count))
        positions.append(done + (group - first) // step)
        done += count
    return segments, numpy.concatenate(positions)
