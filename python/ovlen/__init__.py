"""Read one image, or a subsampled rectangle of it, out of a TIFF file.

>>> import ovlen
>>> image, colormap, info = ovlen.read("scan.tif")
>>> part, _, _ = ovlen.read("scan.tif", rows=slice(100, 200), cols=slice(None, None, 4))

:func:`read` returns the image as a NumPy array in the module's layout (rows,
columns, sample planes; column-major), the colormap of a palette image and a
small dict of facts about the image. Failures raise :class:`Error`; the
module's warnings are issued through :mod:`warnings` with the category
:class:`Warning`.

The reads themselves are done by the extension module ``ovlen._core``. It
releases the GIL while the file is read, and runs one read at a time: reads
from several threads are safe, and they wait for each other.
"""

import numbers
import os
import warnings as _warnings

import numpy

from . import _core

__all__ = ["Error", "Warning", "read"]


class Error(Exception):
    """A read that failed.

    ``identifier`` names the reason: "ZELVAN:ovlen:<mnemonic>" for the
    module's errors (for instance "ZELVAN:ovlen:fileOpenWithMessage" for a
    file that cannot be opened), "host:<mnemonic>" for the host's own (such
    as "host:outOfMemory"). ``message`` (also ``str(error)``) is the text the
    module gave, unchanged.
    """

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return type(self), (self.identifier, self.message)


class Warning(UserWarning):  # pylint: disable=redefined-builtin
    """A warning of the module, such as a missing tag.

    ``identifier`` is the module's warning identifier
    ("ZELVAN:ovlen:zDepthIgnored", ...); ``message`` is its text. Filter them
    like any warning::

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ovlen.Warning)
            image, _, _ = ovlen.read(path)
    """

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        return type(self), (self.identifier, self.message)


# The region the module reads when only the class and the messages matter.
_ONE_PIXEL = (0.0, 1.0, 0.0)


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
    filename = os.fsencode(path)
    if b"\0" in filename:
        raise ValueError("ovlen.read: embedded null byte in path")
    index = _number("index", index)
    offset = _number("offset", offset)
    if index is None and offset is None:
        index = 1.0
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


def _axis_or_slice(name, value):
    return value if isinstance(value, slice) else _axis(name, value)


def _axis(name, value):
    """None, or a (start, incr, stop) sequence as three floats."""
    if value is None:
        return None
    if isinstance(value, (str, bytes)):
        raise TypeError(f"ovlen.read: {name} must be a slice or (start, incr, stop), not {value!r}")
    try:
        start, incr, stop = value
    except (TypeError, ValueError):
        raise TypeError(f"ovlen.read: {name} must be a slice or (start, incr, stop), "
                        f"not {value!r}") from None
    return tuple(_real(name, v) for v in (start, incr, stop))


def _number(name, value):
    """None, or a real number as a float."""
    return None if value is None else _real(name, value)


def _real(name, value):
    """A real number as a float (the module reads doubles)."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"ovlen.read: {name} must be a number, not {value!r}")
    return float(value)
