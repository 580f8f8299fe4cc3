"""Read one image, or a subsampled rectangle of it, out of a TIFF file.

>>> import ovlen
>>> image, colormap, info = ovlen.read("scan.tif")
>>> part, _, _ = ovlen.read("scan.tif", rows=slice(100, 200), cols=slice(None, None, 4))
>>> ovlen.info("scan.tif").shape
(4000, 6000, 3)

:func:`read` returns the image as a NumPy array in the module's layout (rows,
columns, sample planes; column-major), the colormap of a palette image and a
small dict of facts about the image. :func:`info` tells what a read would
return, and how the image is stored, without reading pixels. Failures raise
:class:`Error`; the module's warnings are issued through :mod:`warnings` with
the category :class:`Warning`. :mod:`ovlen.dask` (imported on its own, it
needs Dask) reads images as lazy Dask arrays, a region read per chunk.

The reads themselves are done by the extension module ``ovlen._core``. It
releases the GIL while the file is read, and runs one read at a time: reads
from several threads are safe, and they wait for each other.
"""

import dataclasses
import numbers
import os
import typing
import warnings as _warnings

import numpy

from . import _core

__all__ = ["Error", "ImageInfo", "Warning", "info", "read"]


class _Identified:
    """An error or warning of the module: its identifier and its text, which
    survive pickling (a Dask worker's error reaches the client whole)."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return type(self), (self.identifier, self.message)


class Error(_Identified, Exception):
    """A read that failed.

    ``identifier`` names the reason: "ZELVAN:ovlen:<mnemonic>" for the
    module's errors (for instance "ZELVAN:ovlen:fileOpenWithMessage" for a
    file that cannot be opened), "host:<mnemonic>" for the host's own (such
    as "host:outOfMemory"). ``message`` (also ``str(error)``) is the text the
    module gave, unchanged.
    """


class Warning(_Identified, UserWarning):  # pylint: disable=redefined-builtin
    """A warning of the module, such as a missing tag.

    ``identifier`` is the module's warning identifier
    ("ZELVAN:ovlen:zDepthIgnored", ...); ``message`` is its text. Filter them
    like any warning::

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ovlen.Warning)
            image, _, _ = ovlen.read(path)
    """


# The region the module reads when only the class and the messages matter.
_ONE_PIXEL = (0.0, 1.0, 0.0)

# The module's class names and the dtypes of the arrays that hold them.
_DTYPES = {
    "logical": numpy.dtype(bool), "int8": numpy.dtype(numpy.int8),
    "uint8": numpy.dtype(numpy.uint8), "int16": numpy.dtype(numpy.int16),
    "uint16": numpy.dtype(numpy.uint16), "int32": numpy.dtype(numpy.int32),
    "uint32": numpy.dtype(numpy.uint32), "int64": numpy.dtype(numpy.int64),
    "uint64": numpy.dtype(numpy.uint64), "single": numpy.dtype(numpy.float32),
    "double": numpy.dtype(numpy.float64),
}


@dataclasses.dataclass(frozen=True)
class ImageInfo:
    """What :func:`read` returns for an image directory, and how it is stored.

    The module's own description of the directory, made by the same code as
    a read, so ``shape`` and ``dtype`` are always those of
    ``read(path, index, offset)[0]``.

    Attributes
    ----------
    rows, columns, planes : int
        The size of the image as read: ``planes`` is the number of sample
        planes of the result (for colour-converted images, those of the RGBA
        conversion: at most 4).
    dtype : numpy.dtype
        The dtype of a read of the whole image at increment 1.
    region_dtype : numpy.dtype
        The dtype of a read of any other region. It differs from ``dtype``
        only for stripped images of several 8- or 16-bit samples per pixel
        whose sample format is not 1 (unsigned): the whole-image read gives
        them a signed class. If a strip of such an image does not decode,
        the whole-image reader gives up and the general reader reads it as
        a region, in ``region_dtype``; ``dtype`` describes the intact file.
    photometric : float
        The photometric interpretation (0 MinIsWhite, 1 MinIsBlack, 2 RGB,
        3 palette, 6 YCbCr, ...), NaN when the file does not say; the same
        value as ``read(...)[2]["Photo"]``.
    colormap : numpy.ndarray
        The palette, as :func:`read` returns it: uint16 of shape (n, 3), or
        an empty (0, 0) float64 array.
    tiled : bool
        Whether the image is stored in tiles (else in strips).
    rows_per_strip : int or None
        The height of a strip (the image's height for a single strip); None
        for a tiled image.
    tile_shape : (int, int) or None
        The tile length and width (rows, columns); None for a stripped image.
    directories : int
        The number of image directories of the file's main chain.
    compression, bits_per_sample, samples_per_pixel, sample_format, planar_config, depth : int
        The image's tags as the module read them (for a colour-converted
        image, bits_per_sample is that of the result, 8).
    """

    rows: int
    columns: int
    planes: int
    dtype: numpy.dtype
    region_dtype: numpy.dtype
    photometric: float
    tiled: bool
    rows_per_strip: typing.Optional[int]
    tile_shape: typing.Optional[typing.Tuple[int, int]]
    directories: int
    compression: int
    bits_per_sample: int
    samples_per_pixel: int
    sample_format: int
    planar_config: int
    depth: int
    colormap: numpy.ndarray = dataclasses.field(repr=False, compare=False)

    @property
    def shape(self):
        """The shape of the whole image as :func:`read` returns it:
        (rows, columns), or (rows, columns, planes) for several planes."""
        if self.planes == 1:
            return (self.rows, self.columns)
        return (self.rows, self.columns, self.planes)

    @property
    def colour_converted(self):
        """Whether the image is read through libtiff's RGBA conversion (YCbCr
        and JPEG-compressed images): uint8 red, green, blue (and alpha)."""
        return self.photometric == 6 or self.compression in (6, 7)


def info(path, index=None, offset=None):
    """Describe the image a read of the same directory would return.

    No pixels are read: the module opens the file, selects the directory
    (``index`` and ``offset`` as for :func:`read`) and describes it. It
    refuses what a read would refuse, with the same :class:`Error`, and
    issues the same warnings.

    Returns
    -------
    ImageInfo
    """
    filename, index, offset = _directory("info", path, index, offset)
    return _info(filename, index, offset)


def _info(filename, index, offset, directories=None, stacklevel=3):
    """info of a checked request. A caller that knows the number of
    directories passes it, and the module does not walk the file's chain of
    directories to count them."""
    error, messages, fields, colormap = _core.describe(filename, index, offset, None, None,
                                                       directories is None)
    for identifier, text in messages:
        _warnings.warn(Warning(identifier, text), stacklevel=stacklevel)
    if error is not None:
        raise Error(*error)
    tiled = bool(fields["tiled"])
    return ImageInfo(
        rows=int(fields["rows"]), columns=int(fields["cols"]), planes=int(fields["planes"]),
        dtype=_DTYPES[fields["wholeImageClass"]], region_dtype=_DTYPES[fields["class"]],
        photometric=float(fields["photometric"]), tiled=tiled,
        rows_per_strip=None if tiled else int(fields["rowsPerStrip"]),
        tile_shape=(int(fields["tileLength"]), int(fields["tileWidth"])) if tiled else None,
        directories=int(fields["directories"]) if directories is None else directories,
        compression=int(fields["compression"]),
        bits_per_sample=int(fields["bitsPerSample"]),
        samples_per_pixel=int(fields["samplesPerPixel"]),
        sample_format=int(fields["sampleFormat"]), planar_config=int(fields["planarConfig"]),
        depth=int(fields["depth"]), colormap=colormap)


def read(path, index=None, offset=None, rows=None, cols=None):
    """Read an image of a TIFF file; return ``(image, colormap, info)``.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The TIFF file.
    index : number, optional
        The image directory, counted from 1 (a fraction is cut toward zero).
        Without ``index`` and ``offset`` the first image is read.
    offset : number, optional
        The byte offset of the image directory in the file; takes precedence
        over ``index``. Reaches directories outside the main chain, such as
        SubIFDs.
    rows, cols : slice or (start, incr, stop), optional
        The part of the image to read; the whole extent by default.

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

        A tuple ``(start, incr, stop)`` is passed to the module unchanged:
        zero-based, stop included, ``float("inf")`` for the last row or
        column, every value as the module interprets it (fractions cut
        toward zero, a stop beyond the image clamped to its last row or
        column).

    Returns
    -------
    image : numpy.ndarray
        Shape (rows, columns) or (rows, columns, samples), Fortran order,
        with the dtype of the module's class: bool for 1-bit samples, int8 to
        uint64, float32 or float64. YCbCr and JPEG-compressed images come as
        uint8 red, green, blue (and alpha) planes. The array owns the
        module's storage; nothing is copied.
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
        When an argument has the wrong type, or a slice a step of 0.
    """
    filename, index, offset = _directory("read", path, index, offset)
    if not isinstance(rows, slice) and not isinstance(cols, slice):
        return _read(filename, index, offset, _axis("rows", rows), _axis("cols", cols))

    row_axis, col_axis = _axis_or_slice("rows", rows), _axis_or_slice("cols", cols)
    extent = _core.image_extent(filename, index, offset)
    if extent is None:
        # The image cannot be looked at: let the module say why.
        _read(filename, index, offset, _ONE_PIXEL, _ONE_PIXEL)
        raise Error("host:imageExtentUnknown",
                    "The number of rows and columns of the image could not be read.")
    height, width = extent
    row_axis, row_count, row_reversed = _resolve(row_axis, height)
    col_axis, col_count, col_reversed = _resolve(col_axis, width)

    if row_count == 0 or col_count == 0:
        return _read_nothing(filename, index, offset, row_axis, row_count, height,
                             col_axis, col_count, width)
    image, colormap, info = _read(filename, index, offset, row_axis, col_axis)
    if row_reversed:
        image = image[::-1]
    if col_reversed:
        image = image[:, ::-1]
    return image, colormap, info


def _read(filename, index, offset, rows, cols, stacklevel=3):
    """One call of the module: issue its warnings, then raise or return.

    stacklevel is that of the line that called ovlen.read, seen from here.
    """
    error, messages, image, colormap, photo = _core.read(filename, index, offset, rows, cols)
    for identifier, text in messages:
        _warnings.warn(Warning(identifier, text), stacklevel=stacklevel)
    if error is not None:
        raise Error(*error)
    return image, colormap, {"Photo": photo}


def _read_nothing(filename, index, offset, row_axis, row_count, height, col_axis, col_count,
                  width):
    """The empty result of a slice that selects nothing.

    A region of one pixel is read so that the module opens the file, selects
    the directory and issues its warnings, and the dtype is known. A tuple
    given for the other axis is passed as it is, so that the module checks it
    and counts it.
    """
    rows = row_axis if row_count is None and row_axis is not None else _ONE_PIXEL
    cols = col_axis if col_count is None and col_axis is not None else _ONE_PIXEL
    pixel, colormap, info = _read(filename, index, offset, rows, cols, stacklevel=4)
    if row_count is None:
        row_count = pixel.shape[0] if row_axis is not None else height
    if col_count is None:
        col_count = pixel.shape[1] if col_axis is not None else width
    shape = (row_count, col_count) + pixel.shape[2:]
    return numpy.empty(shape, dtype=pixel.dtype, order="F"), colormap, info


def _directory(function, path, index, offset):
    """The file name as bytes and the directory as the module takes them."""
    filename = os.fsencode(path)
    if b"\0" in filename:
        raise ValueError(f"ovlen.{function}: embedded null byte in path")
    index = _number("index", index, function)
    offset = _number("offset", offset, function)
    if index is None and offset is None:
        index = 1.0
    return filename, index, offset


def _resolve(axis, extent):
    """A slice as (module axis, count, reversed); other axes with count None."""
    if not isinstance(axis, slice):
        return axis, None, False
    selected = range(*axis.indices(extent))
    if not selected:
        return None, 0, False
    if selected.step > 0:
        first, last, step = selected[0], selected[-1], selected.step
    else:
        first, last, step = selected[-1], selected[0], -selected.step
    if len(selected) == 1:
        step = 1  # any step would do; 1 is one the module always accepts
    reversed_ = selected.step < 0 and len(selected) > 1
    return (float(first), float(step), float(last)), len(selected), reversed_


def _axis_or_slice(name, value, function="read"):
    return value if isinstance(value, slice) else _axis(name, value, function)


def _axis(name, value, function="read"):
    """None, or a (start, incr, stop) sequence as three floats."""
    if value is None:
        return None
    refusal = f"ovlen.{function}: {name} must be a slice or (start, incr, stop), not {value!r}"
    if isinstance(value, (str, bytes)):
        raise TypeError(refusal)
    try:
        start, incr, stop = value
    except (TypeError, ValueError):
        raise TypeError(refusal) from None
    return tuple(_real(name, v, function) for v in (start, incr, stop))


def _number(name, value, function="read"):
    """None, or a real number as a float."""
    return None if value is None else _real(name, value, function)


def _real(name, value, function="read"):
    """A real number as a float (the module reads doubles)."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"ovlen.{function}: {name} must be a number, not {value!r}")
    return float(value)
