"""Read one image, or a subsampled rectangle of it, out of a TIFF file.

>>> import ovlen
>>> image, colormap, info = ovlen.read("samples/gradient-rgb.tif")
>>> image.shape, image.dtype, info
((80, 120, 3), dtype('uint8'), {'Photo': 2.0})
>>> part, _, _ = ovlen.read("samples/gradient-rgb.tif", rows=slice(10, 60),
...                         cols=slice(None, None, 4))
>>> part.shape
(50, 30, 3)
>>> ovlen.info("samples/gradient-rgb.tif").shape
(80, 120, 3)

:func:`read` returns the image as a NumPy array (rows, columns[, sample
planes]; row-major, or column-major with ``order="F"``), the colormap of a
palette image and a small dict of facts about the image. :func:`info` tells
what a read would return, and how the image is stored, without reading
pixels; :func:`pages` tells it of every page of the file at once;
:func:`levels` lists the resolution levels of an image (its SubIFD pyramid
or overview pages), largest first. Each takes a path; an ``http://`` or
``https://`` URL (a str), whose file is read by ranged GETs of the bytes the
request needs; the file's bytes in memory; or a binary file object. Failures raise
:class:`Error`; the module's warnings are issued through :mod:`warnings` with
the category :class:`Warning`. :mod:`ovlen.dask` (imported on its own, it
needs Dask) reads images as lazy Dask arrays, a region read per chunk.

The reads themselves are done by the extension module ``ovlen._core``. It
releases the GIL while the file is read, and reads from several threads run
at the same time, each on its own thread.
"""

import numbers as numbers_
import typing
import warnings

import numpy

from ._version import __version__
from . import _core
from ._types import Axis, Damaged, Number, Order, Source
from ._levels import Level, find_levels
# The OSErrors of a file that cannot be opened are ovlen's under their
# builtin names (so that they pickle); like Warning, they are left out of
# __all__, so "from ovlen import *" binds none of them over a builtin.
from ._request import (FileNotFoundError, IsADirectoryError,  # pylint: disable=redefined-builtin
                       NotADirectoryError, PermissionError)
from ._request import (FLOAT16, ONE_PIXEL, REGION_REFUSALS, SIZE_NEEDED, Error, ImageInfo, Warning,
                       axis, check_version, axis_or_slice, describe, describe_pages, directory, file_bytes,
                       forward_axis, guard_refusal, issued, shown,
                       memory_limit as memory_limit_of, order as order_of, damaged as damaged_of, outcome, resolve,
                       threads as threads_of)

# Not "Warning": the warning class is ovlen.Warning, and a star import would
# bind it over the builtin.
__all__ = ["Error", "ImageInfo", "Level", "info", "levels", "pages", "read", "read_pages"]

# What read returns: the image, the colormap and {"Photo": photometric}.
ReadResult = typing.Tuple[numpy.ndarray, numpy.ndarray, typing.Dict[str, float]]


def info(path: Source, index: typing.Optional[Number] = None,
         offset: typing.Optional[Number] = None,
         memory_limit: typing.Optional[int] = None) -> ImageInfo:
    """Describe the image a read of the same directory would return.

    No pixels are read: the module opens the file, selects the directory
    (``index`` and ``offset`` as for :func:`read`) and describes it. It
    refuses what a read would refuse, with the same :class:`Error`, and
    issues the same warnings. ``memory_limit`` is as for :func:`read`; the
    description of an image allocates no pixels, so it is not refused for
    the size of the image it describes.

    Returns
    -------
    ImageInfo
    """
    filename, index, offset = directory("info", path, index, offset)
    limit = memory_limit_of(memory_limit, "info")
    return issued(describe(filename, index, offset, memory_limit=limit), stacklevel=2).info


def pages(path: Source, memory_limit: typing.Optional[int] = None) -> typing.List[ImageInfo]:
    """Describe every image directory of the file's main chain, in order.

    ``pages(path)[k]`` equals ``info(path, index=k + 1)``, but the module
    reads the chain once, each directory after the one before it, where
    asking :func:`info` page by page selects every page from the start of
    the chain again. Each :class:`ImageInfo`'s ``offset`` selects its page
    in a read (``read(path, offset=page.offset)``) without that walk.

    A directory a read would refuse raises the :class:`Error` that
    :func:`info` raises for it. A chain that cannot be followed to its end
    (the next directory lies past the end of the file, cannot be read, or
    is one already read: a loop) ends there: the pages before it are
    returned, with the warning "ZELVAN:ovlen:directoryChainCut". Each
    page's ``directories`` is the number of pages returned. SubIFDs are
    not pages of the main chain: their offsets are in ``subifd_offsets``.
    ``memory_limit`` is as for :func:`info`.

    Returns
    -------
    list of ImageInfo
    """
    filename, _, _ = directory("pages", path, None, None)
    limit = memory_limit_of(memory_limit, "pages")
    return [page.info for page in issued(describe_pages(filename, limit), stacklevel=2)]


def levels(path: Source, index: typing.Optional[Number] = None,
           offset: typing.Optional[Number] = None,
           memory_limit: typing.Optional[int] = None) -> typing.List[Level]:
    """The resolution levels of an image, largest first.

    Level 0 is the image ``index`` and ``offset`` select (as for
    :func:`read`). The levels after it are the reduced-resolution copies of
    it the file keeps: its SubIFDs that are levels of it, when it has such
    SubIFDs; else the reduced-resolution pages that follow it on its chain.
    A directory is a level of the image when its NewSubfileType says it is
    a reduced-resolution image (bit 0 set) and not a mask (bit 2 clear),
    its samples are the image's (planes and dtype), and it is smaller than
    the level before it (no larger along either axis, smaller along one);
    SubIFDs are taken largest first, in whatever order the file lists them.
    Pages are taken in order from the one after the image: masks and
    reduced pages that are not levels are passed over, and the first
    full-resolution page (or one the module refuses) ends the run.

    A directory that is not a level (a SubIFD that is not reduced, a
    thumbnail of other samples, a mask, one the module refuses) is left
    out, without a warning. A file without a pyramid gives one level, the
    image. The selected image is level 0 whatever its NewSubfileType says:
    selecting an overview page gives it and the smaller ones after it.

    Each level is described without reading pixels; its ``info`` equals
    ``ovlen.info(path, offset=level.offset)``, and ``level.selection``
    (``{"offset": ...}``) reads it: ``ovlen.read(path, **level.selection)``.
    The image's description raises the errors and issues the warnings
    :func:`info` does; the other levels' warnings come when they are read.
    With ``index`` the pages after the image are described one at a time,
    as far as the run of reduced pages goes; with ``offset`` the directories
    after it on its chain are described in one pass, and when the module
    refuses one of them, no page is taken as a level. ``memory_limit`` is
    as for :func:`info`.

    Returns
    -------
    list of Level
    """
    filename, index, offset = directory("levels", path, index, offset)
    limit = memory_limit_of(memory_limit, "levels")
    return [level for level, _ in find_levels(filename, index, offset, limit, stacklevel=2)]


def read(path: Source, index: typing.Optional[Number] = None,
         offset: typing.Optional[Number] = None, rows: Axis = None, cols: Axis = None,
         threads: typing.Optional[int] = None, order: Order = "C",
         memory_limit: typing.Optional[int] = None, damaged: Damaged = "error",
         out: typing.Optional[numpy.ndarray] = None) -> ReadResult:
    """Read an image of a TIFF file; return ``(image, colormap, info)``.

    Parameters
    ----------
    path : path, URL, the file's bytes, or a binary file object
        The TIFF file: a path (str, bytes or os.PathLike); a str that begins
        ``http://`` or ``https://`` (in any case), a URL read over HTTP by
        ranged GETs of the bytes the request needs; the file's bytes in
        memory, read in place: bytes that begin as a TIFF file does, or any
        C-contiguous buffer of one-byte items (bytearray, memoryview, mmap,
        uint8 NumPy array); or a binary file object: a real file read
        through its descriptor, an ``io.BytesIO`` through its buffer, any
        other object with ``readinto`` and ``seek`` read whole first. The
        result is the same as the file's read from a disk. A
        ``pathlib.Path`` is always a path, and so are bytes that do not
        begin as a TIFF file does. The errors of the server
        ("ZELVAN:ovlen:httpNotFound", ...) raise :class:`Error` naming the
        URL without its query string.
    index : number, optional
        The image directory, counted from 1 (a fraction is cut toward zero).
        Without ``index`` and ``offset`` the first image is read.
    offset : number, optional
        The byte offset of the image directory in the file; takes precedence
        over ``index``. Reaches directories outside the main chain, such as
        SubIFDs.
    rows, cols : slice or (start, incr, stop) tuple, optional
        The part of the image to read; the whole extent by default. Nothing
        else is taken: a list or an array raises TypeError (the module reads
        evenly spaced rows and columns, not a selection of them).

        A ``slice`` has Python's meaning: a stop that is not included,
        negative numbers counted from the end, a negative step read
        backwards, exactly as NumPy slicing of the whole image would select.
        It is turned into the module's zero-based ``(start, incr, stop)``
        with an included stop: ``range(*s.indices(n))``, where n is the
        number of rows or columns, gives start = its first element, incr =
        its step and stop = its last element. A negative step reads the same
        elements forward (start = the last element, incr = -step) and returns
        a reversed view. A slice that selects nothing gives an empty array of
        the image's dtype; the file is still opened and its directory
        selected, so their errors and the warnings still arrive.
        A slice that starts at 0 or more and steps forward is read as it
        is, with one open of the file; one counted from the end, read
        backwards or selecting nothing first asks the module for the size.

        A tuple ``(start, incr, stop)`` is passed to the module unchanged:
        zero-based, stop included, ``float("inf")`` for the last row or
        column, every value as the module interprets it (fractions cut
        toward zero, a stop beyond the image, or of -1 or below, clamped to
        its last row or column). A tuple holding NaN, or a start or an
        increment of -1 or below, raises ValueError.
    threads : int, optional
        How many threads the read may use: by default (None) one per online
        CPU, 1 for the calling thread alone, N for at most N (0 is the same
        as None). The result is the same for any number. Reads made on
        several threads already run side by side: give each of them
        ``threads=1`` unless there are fewer of them than cores.
    order : {"C", "F"}, optional
        The memory order of the image: "C" (the default) row-major, as NumPy
        and what it feeds expect; "F" column-major, the module's own
        storage. The module places the samples in that order as it reads
        them: either way nothing is copied, and the values are the same.
    damaged : {"error", "zero"}, optional
        What a strip or tile that cannot be decoded does (cut short, garbage
        in its compressed data, its bytes past the end of the file):
        "error" (the default) raises :class:`Error`
        "ZELVAN:ovlen:damagedBlock", naming the block and libtiff's reason;
        "zero" reads it as zeros and issues a :class:`Warning`
        "ZELVAN:ovlen:damagedBlockZeroed" for each such block.
    memory_limit : int, optional
        The most bytes the read may hold at once (the image, its buffers
        and records), as the host counts them: a read that would pass it
        raises :class:`Error` "host:outOfMemory" before the allocation,
        saying the bytes asked. Without it (None) a guard against
        decompression bombs applies instead: before anything is allocated,
        a size larger than the machine's memory, or larger than 1 GiB and
        more than 1000 times the bytes of the file, is refused with
        :class:`Error` "ovlen:resultTooLarge", which says the bytes asked.
        (A URL's size is not known before it is read: only the machine's
        memory refuses.)
        A file that really holds such an image is read by passing a
        ``memory_limit`` of at least that many bytes.
    out : numpy.ndarray, optional
        A writable array of exactly the result's shape and dtype,
        C-contiguous for order "C" or F-contiguous for "F" (a
        ``numpy.memmap`` too): the image is read into it, with no other
        result array made, and it is returned as the image. One that does
        not fit raises ValueError before anything is written into it. A read
        with a reversed slice is read, then copied into it.

    Returns
    -------
    image : numpy.ndarray
        Shape (rows, columns) or (rows, columns, samples), in the order
        asked for, with the dtype of the module's class: bool for 1-bit
        samples, int8 to uint64, float32 or float64; float16 for 16-bit
        floating-point samples (a view of the bits the module delivers).
        YCbCr and JPEG-compressed images come as uint8 red, green, blue (and
        alpha) planes. The array owns the module's storage; nothing is
        copied.
    colormap : numpy.ndarray
        The palette as uint16 of shape (n, 3) (red, green, blue columns), or
        an empty float64 array of shape (0, 0) when the image has none.
    info : dict
        ``{"Photo": value}``: the photometric interpretation as a float (0
        MinIsWhite, 1 MinIsBlack, 2 RGB, 3 palette, 6 YCbCr, ...), NaN when
        the file does not say.

    Raises
    ------
    Error
        When the module or the host refuses the request; the warnings of the
        call are issued first.
    TypeError, ValueError
        When an argument has the wrong type, a slice a step of 0, a tuple
        NaN or a start or increment of -1 or below, ``threads`` is negative,
        ``order`` is neither "C" nor "F" or ``memory_limit`` is not a
        positive int.
    """
    filename, index, offset = directory("read", path, index, offset)
    threads = threads_of(threads)
    order = order_of(order)
    limit = memory_limit_of(memory_limit)
    damaged = damaged_of(damaged)
    if out is not None:
        _checked_out(out, order)
    if not isinstance(rows, slice) and not isinstance(cols, slice):
        return _read(filename, index, offset, axis("rows", rows), axis("cols", cols), threads,
                     order, memory_limit=limit, damaged=damaged, into=out)

    row_axis, col_axis = axis_or_slice("rows", rows), axis_or_slice("cols", cols)
    forward = (forward_axis(row_axis), forward_axis(col_axis))
    if SIZE_NEEDED not in forward:
        call = _call(filename, index, offset, *forward, threads, order, memory_limit=limit,
                     damaged=damaged, into=out)
        if not _needs_size(call, forward):
            return issued(call, stacklevel=2)
    result = _read_sized(filename, index, offset, row_axis, col_axis, threads, order, limit,
                         damaged)
    return result if out is None else _copied_into(out, order, result)


def _needs_size(call, forward):
    """Whether a read of slices mapped without the image's size must be made
    again with it: the module refused a start past the image (the slice
    selects nothing; or a tuple beside it is refused, which the read with
    the size refuses in the order it always has), or a strided axis from row
    0 gave one row, which may be the whole axis of a one-row image, read at
    increment 1 as the whole image."""
    error, _, result = call
    if error is not None:
        return getattr(error, "identifier", None) in REGION_REFUSALS
    shape = result[0].shape
    return any(axis_ is not None and axis_[0] == 0.0 and axis_[1] > 1.0 and size == 1
               for axis_, size in zip(forward, shape[:2]))


def _read_sized(filename, index, offset, row_axis, col_axis, threads, order, limit, damaged):
    """A read of slices that need the image's size (counted from the end,
    read backwards, selecting nothing): the size comes from the module's
    description, then the slices are resolved and read."""
    # The size of the image from its description, which also checks a tuple
    # given beside the slice. A refusal is the read's, with the read's
    # warnings; otherwise the read issues them.
    error, messages, described = describe(filename, index, offset, _tuple_or_none(row_axis),
                                          _tuple_or_none(col_axis), count_directories=False,
                                          memory_limit=limit)
    if error is not None:
        issued((error, messages, None), stacklevel=3)
    height, width = described.extent
    row_axis, row_count, row_reversed = resolve(row_axis, height)
    col_axis, col_count, col_reversed = resolve(col_axis, width)

    if row_count == 0 or col_count == 0:
        return _read_nothing(filename, index, offset, row_axis, row_count, height,
                             col_axis, col_count, width, order, limit, damaged)
    image, colormap, info = _read(filename, index, offset, row_axis, col_axis, threads, order,
                                  stacklevel=4, memory_limit=limit, damaged=damaged)
    if row_reversed:
        image = image[::-1]
    if col_reversed:
        image = image[:, ::-1]
    return image, colormap, info


def _tuple_or_none(axis_):
    return None if isinstance(axis_, slice) else axis_


def _read(filename, index, offset, rows, cols, threads, order, stacklevel=3, stored_bits=False,
          memory_limit=None, damaged="error", into=None):
    """One call of the module: issue its warnings, then raise or return.

    stacklevel is that of the line that called ovlen.read, seen from here.
    The other arguments are _call's.
    """
    return issued(_call(filename, index, offset, rows, cols, threads, order,
                        stored_bits=stored_bits, memory_limit=memory_limit, damaged=damaged,
                        into=into),
                  stacklevel)


def _call(filename, index, offset, rows, cols, threads, order, stored_bits=False,
          memory_limit=None, damaged="error", into=None):
    """One call of the module, as (error, warnings, (image, colormap, info)),
    nothing issued yet. The file is opened once: the read itself says
    whether its 16-bit samples are half floats, which are viewed as such.

    threads and order are the module's "threads" and "order". stored_bits
    asks the module for the samples as the whole-image read at increment 1
    gives them (its "storedbits"): that read's dtype and, where it keeps
    the stored bits, MinIsWhite samples not inverted, for a region too.
    memory_limit is the call's (checked), None the guard against
    decompression bombs; damaged the module's "damaged" (checked).
    """
    error, messages, image, colormap, photo, half_floats = _core.read(
        filename, index, offset, rows, cols, threads, order, stored_bits, memory_limit, damaged,
        into)
    if error is not None and error[0] == "host:resultMemoryMismatch":
        # Refused before the module wrote anything into it. The host's text
        # gives the module's own dimensions; the caller wants NumPy's.
        raise _mismatch(into, order, filename, index, offset, rows, cols, detail=error[1])
    if error is None and half_floats and into is None:
        image = image.view(FLOAT16)
    if error is None and into is not None and half_floats != (into.dtype == FLOAT16):
        raise ValueError(f"ovlen.read: out= is {into.shape} {into.dtype}, but the image's "
                         f"samples are {'half floats' if half_floats else 'not half floats'}")
    return outcome(error, messages, (image, colormap, {"Photo": photo}), filename)



# The one warning a lazy array's read passes on: the others were issued when
# the array was made.
DAMAGED_BLOCK_ZEROED = "ZELVAN:ovlen:damagedBlockZeroed"


def _lazy_read(filename, version, index, offset, rows, cols, threads, stored_bits,
               memory_limit, damaged, stacklevel):
    """The image of one region read of a lazy array (a Dask chunk, an xarray
    selection), row-major, on the calling thread.

    The module's warnings come back as values, not through the warnings
    machinery: catch_warnings swaps process-wide state, which reads on
    several threads at once would clobber. Of them only blocks read as zeros
    are issued, at stacklevel above the caller. The file must still be the
    version the array was made from, checked once after the read: a file
    changed before it or during it is refused either way (one cut short
    fails the read as damaged: that it changed is what to say)."""
    error, messages, result = _call(filename, index, offset, rows, cols, threads, "C",
                                    stored_bits=stored_bits, memory_limit=memory_limit,
                                    damaged=damaged)
    check_version(filename, version)
    if error is not None:
        raise error
    for message in messages:
        if message.identifier == DAMAGED_BLOCK_ZEROED:
            warnings.warn(message, stacklevel=stacklevel + 1)
    return result[0]


def _checked_out(out, order):
    """out as read(out=) takes it: a writable NumPy array, contiguous in the
    order of the read."""
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"ovlen.read: out= must be a NumPy array, not {type(out).__name__}")
    if not out.flags.writeable:
        raise ValueError("ovlen.read: out= must be writable")
    contiguous = out.flags.c_contiguous if order == "C" else out.flags.f_contiguous
    if not contiguous:
        raise ValueError(f"ovlen.read: out= must be {'C' if order == 'C' else 'F'}-contiguous "
                         f"for order={order!r}")
    return out


def _mismatch(out, order, filename, index, offset, rows, cols, detail):
    """The ValueError of an out= the module refused, naming the result's
    shape and dtype as ovlen.read gives them (the host's detail when the
    request cannot be described)."""
    error, _, found = describe(filename, index, offset, rows, cols, count_directories=False)
    if error is not None:
        return _unfit(out, order, detail=detail)
    return _unfit(out, order, found.result_shape, found.dtype)


def _unfit(out, order, result_shape=None, result_dtype=None, detail=""):
    what = (f"the result is {result_shape} {result_dtype}" if result_shape is not None
            else detail)
    return ValueError(f"ovlen.read: out= is {out.shape} {out.dtype} (order={order!r}), which "
                      f"does not fit the read: {what}")


def _copied_into(out, order, result):
    """A read made apart (turned, or sized first), copied into out."""
    image, colormap, info = result
    if image.shape != out.shape or image.dtype != out.dtype:
        raise _unfit(out, order, image.shape, image.dtype)
    numpy.copyto(out, image)
    return out, colormap, info


def _read_nothing(filename, index, offset, row_axis, row_count, height, col_axis, col_count,
                  width, order, memory_limit, damaged):
    """The empty result of a slice that selects nothing.

    A region of one pixel is read, on the calling thread alone, so that the
    module opens the file, selects the directory and issues its warnings,
    and the dtype is known. A tuple
    given for the other axis is passed as it is, so that the module checks it
    and counts it.
    """
    rows = row_axis if row_count is None and row_axis is not None else ONE_PIXEL
    cols = col_axis if col_count is None and col_axis is not None else ONE_PIXEL
    pixel, colormap, info = _read(filename, index, offset, rows, cols, 1.0, order, stacklevel=5,
                                  memory_limit=memory_limit, damaged=damaged)
    if row_count is None:
        row_count = pixel.shape[0] if row_axis is not None else height
    if col_count is None:
        col_count = pixel.shape[1] if col_axis is not None else width
    shape = (row_count, col_count) + pixel.shape[2:]
    return numpy.empty(shape, dtype=pixel.dtype, order=order), colormap, info


def read_pages(path: Source, pages: typing.Optional[typing.Iterable[int]] = None,
               rows: Axis = None, cols: Axis = None, order: Order = "C",
               threads: typing.Optional[int] = None, memory_limit: typing.Optional[int] = None,
               damaged: Damaged = "error",
               out: typing.Optional[numpy.ndarray] = None) -> numpy.ndarray:
    """Read several directories of the file's main chain into one array.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The TIFF file: a path or a URL, as for :func:`read`.
    pages : sequence of int, optional
        Zero-based page numbers of the main chain, read in that order; by
        default every page.
    rows, cols, order, threads, damaged
        As for :func:`read`, for every page.
    memory_limit : int, optional
        As for :func:`read`, for the read of each page and for the stack
        they go into: a stack larger than the limit raises :class:`Error`
        "host:outOfMemory" before it is made. Without it the guard against
        decompression bombs applies to each page's read and to the stack
        (its bytes against the machine's memory and the file's bytes).
    out : numpy.ndarray, optional
        A writable array of as many pages as asked for, of the pages' shape
        and dtype: the pages are read into it, and it is returned. Without
        it, the stack made after the first page receives each later page in
        place (order "C").

    Returns
    -------
    numpy.ndarray
        Shape (pages, rows, columns) or (pages, rows, columns, samples). Each
        page's image lies in one piece, in the order asked for ("C": the
        whole array is C-contiguous). The array is made when the first page
        has been read, and each page is moved into it as it is read.

    Raises
    ------
    ValueError
        Naming the first page whose shape or dtype differs from the first
        page's, or for an empty selection.
    Error, TypeError
        As for :func:`read`; an Error names the page it was raised for.
    """
    filename, _, _ = directory("read_pages", path, None, None)
    order_of(order, "read_pages")
    limit = memory_limit_of(memory_limit, "read_pages")
    damaged = damaged_of(damaged, "read_pages")
    # One walk of the chain gives every page's offset, by which each is read
    # without walking the chain to it again.
    infos = [page.info for page in issued(describe_pages(filename, limit), stacklevel=2)]
    numbers = list(range(len(infos))) if pages is None else _page_numbers(pages)
    sliced = isinstance(rows, slice) or isinstance(cols, slice)
    if not sliced:
        # Tuples go to the module as they are, with what each page's samples
        # are known from its description.
        region = (axis("rows", rows, "read_pages"), axis("cols", cols, "read_pages"))
        module_threads = threads_of(threads, "read_pages")
    stack = None
    if out is not None:
        if not isinstance(out, numpy.ndarray):
            raise TypeError(f"ovlen.read_pages: out= must be a NumPy array, not "
                            f"{type(out).__name__}")
        if not out.flags.writeable or out.shape[:1] != (len(numbers),):
            raise ValueError(f"ovlen.read_pages: out= is {out.shape}, not a writable stack of "
                             f"{len(numbers)} pages")
        stack, first = out, None
    for position, number in enumerate(numbers):
        # A page past those found is asked for by its index: the module's
        # error for it is raised.
        known = number < len(infos)
        index, offset = (None, float(infos[number].offset)) if known else (number + 1.0, None)
        try:
            if sliced:
                image, _, _ = read(path, index, offset, rows=rows, cols=cols, threads=threads,
                                   order=order, memory_limit=limit, damaged=damaged)
            else:
                # Each page after the first goes straight into its slice of a
                # row-major stack; one that does not fit it is read apart,
                # and refused below.
                target = (stack[position] if stack is not None and order == "C"
                          and stack[position].flags.c_contiguous else None)
                try:
                    image, _, _ = _read(filename, index, offset, *region, module_threads, order,
                                        memory_limit=limit, damaged=damaged, into=target)
                except ValueError:
                    if target is None:
                        raise
                    image, _, _ = _read(filename, index, offset, *region, module_threads, order,
                                        memory_limit=limit, damaged=damaged)
        except Error as error:
            raise Error(error.identifier, f"page {number}: {error.message}") from error
        if stack is None:
            _check_stack(filename, len(numbers) * image.nbytes, limit)
            stack = _page_stack(len(numbers), image, order)
            first = numbers[0]
        elif image.shape != stack.shape[1:] or image.dtype != stack.dtype:
            unlike = (f"unlike page {first} ({stack.shape[1:]} {stack.dtype}); a stack of pages "
                      "needs one shape and dtype" if first is not None else
                      f"unlike the pages of out= ({stack.shape[1:]} {stack.dtype})")
            raise ValueError(
                f"ovlen.read_pages: page {number} of {shown(filename)} is {image.shape} "
                f"{image.dtype}, {unlike}")
        if not numpy.may_share_memory(image, stack[position]):
            stack[position] = image
    return stack


def _check_stack(filename, nbytes, limit):
    """Raises the Error for a stack of nbytes that the memory limit, or
    without one the guard against decompression bombs, refuses."""
    if limit is not None:
        if nbytes > limit:
            raise Error("host:outOfMemory",
                        f"Out of memory: the stack of the pages needs {nbytes} bytes, more than "
                        f"the limit of {limit} bytes.")
        return
    refusal = guard_refusal("The stack of the pages needs", nbytes, file_bytes(filename), True,
                            f"Pass memory_limit={nbytes} (bytes) or more to read it anyway.")
    if refusal is not None:
        raise refusal


def _page_numbers(pages):
    """The zero-based page numbers asked for, checked."""
    if isinstance(pages, (str, bytes)) or not hasattr(pages, "__iter__"):
        raise TypeError(f"ovlen.read_pages: pages must be a sequence of page numbers, "
                        f"not {pages!r}")
    numbers = []
    for page in pages:
        if isinstance(page, bool) or not isinstance(page, numbers_.Integral):
            raise TypeError(f"ovlen.read_pages: a page number must be an int, not {page!r}")
        if page < 0:
            raise ValueError(f"ovlen.read_pages: page numbers count from 0, not {page!r}")
        numbers.append(int(page))
    if not numbers:
        raise ValueError("ovlen.read_pages: no pages selected")
    return numbers


def _page_stack(count, first, order):
    """An uninitialised stack of count pages like first, each page in one
    piece in the order asked for."""
    if order == "C":
        return numpy.empty((count,) + first.shape, dtype=first.dtype)
    # Each page column-major: pages slowest, then the page's axes reversed.
    flipped = numpy.empty((count,) + first.shape[::-1], dtype=first.dtype)
    return flipped.transpose((0,) + tuple(range(first.ndim, 0, -1)))
