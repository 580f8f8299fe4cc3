"""What ovlen and ovlen.dask share: their errors, warnings and image
descriptions, the checking of their arguments and the module's form of them,
and the calls of the module's describe entry.

Private: the public names are re-exported by ovlen.
"""

import builtins
import dataclasses
import errno
import io
import math
import numbers
import operator
import os
import stat
import typing
import warnings

import numpy

from . import _core

# Error, Warning and ImageInfo are ovlen's: they are shown, documented and
# pickled under its name.
PACKAGE = "ovlen"


class _Identified:
    """An error or warning of the module: its identifier and its text, which
    survive pickling (a Dask worker's error reaches the client whole)."""

    identifier: str
    message: str

    def __init__(self, identifier: str, message: str) -> None:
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
    as "host:outOfMemory"), "ovlen:<mnemonic>" for the Python host's own
    (such as "ovlen:fileChanged": a Dask chunk whose file is no longer the
    one its array was made from; "ovlen:resultTooLarge": without
    ``memory_limit``, a size the guard against decompression bombs refuses). ``message`` (also ``str(error)``) is the text the
    module gave, unchanged.
    """

    __module__ = PACKAGE


class _OpenError(Error):
    """An Error of a file that cannot be opened, which is also the OSError
    of its errno: ``except FileNotFoundError`` catches a missing file as
    ``except ovlen.Error`` does. ``str(error)`` stays the module's text."""

    def __init__(self, identifier: str, message: str, errno_: int, filename: str) -> None:
        super().__init__(identifier, message)
        self.errno = errno_
        self.strerror = os.strerror(errno_)
        self.filename = filename

    def __str__(self):
        return self.message

    def __reduce__(self):
        return type(self), (self.identifier, self.message, self.errno, self.filename)


# Named as the OSError each extends; not exported by "from ovlen import *".
class FileNotFoundError(_OpenError, builtins.FileNotFoundError):
    __module__ = PACKAGE


class NotADirectoryError(_OpenError, builtins.NotADirectoryError):
    __module__ = PACKAGE


class PermissionError(_OpenError, builtins.PermissionError):
    __module__ = PACKAGE


class IsADirectoryError(_OpenError, builtins.IsADirectoryError):
    __module__ = PACKAGE


OPEN_ERRORS = {errno.ENOENT: FileNotFoundError, errno.ENOTDIR: NotADirectoryError,
               errno.EACCES: PermissionError, errno.EPERM: PermissionError,
               errno.EISDIR: IsADirectoryError}

# The module's refusals of a file it cannot open. It reports the failed
# open(2) in libtiff's words, "TIFFOpen: <path>: <strerror(errno)>.", and a
# directory, which opens, as not a regular file.
FILE_OPEN_FAILED = "ZELVAN:ovlen:fileOpenWithMessage"
NOT_REGULAR_FILE = "ZELVAN:ovlen:notRegularFile"


def error_of(identifier, message, source=None):
    """The Error of the module's (identifier, text) for a request of the
    file source (the module's filename, bytes), or of a URL or nothing
    (None): an open that failed for an errno with an OSError of its own is
    raised as that OSError too. The module hands the host no errno, so it
    is found by the text the C library gives it, the same text
    os.strerror gives in this process."""
    if isinstance(source, bytes):
        filename = os.fsdecode(source)
        if identifier == FILE_OPEN_FAILED and message.startswith("TIFFOpen: "):
            for code, kind in OPEN_ERRORS.items():
                if message.endswith(f": {os.strerror(code)}."):
                    return kind(identifier, message, code, filename)
        if identifier == NOT_REGULAR_FILE and os.path.isdir(source):
            return IsADirectoryError(identifier, message, errno.EISDIR, filename)
    return Error(identifier, message)


class Warning(_Identified, UserWarning):  # pylint: disable=redefined-builtin
    """A warning of the module, such as a missing tag.

    ``identifier`` is the module's warning identifier
    ("ZELVAN:ovlen:zDepthIgnored", ...); ``message`` is its text. Filter them
    like any warning::

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ovlen.Warning)
            image, _, _ = ovlen.read(path)
    """

    __module__ = PACKAGE


# The region the module reads when only the class and the messages matter.
ONE_PIXEL = (0.0, 1.0, 0.0)

# The module's class names and the dtypes of the arrays that hold them.
DTYPES = {
    "logical": numpy.dtype(bool), "int8": numpy.dtype(numpy.int8),
    "uint8": numpy.dtype(numpy.uint8), "int16": numpy.dtype(numpy.int16),
    "uint16": numpy.dtype(numpy.uint16), "int32": numpy.dtype(numpy.int32),
    "uint32": numpy.dtype(numpy.uint32), "int64": numpy.dtype(numpy.int64),
    "uint64": numpy.dtype(numpy.uint64), "single": numpy.dtype(numpy.float32),
    "double": numpy.dtype(numpy.float64),
}
# Half floats come from the module as their bits, and are viewed as such.
FLOAT16 = numpy.dtype(numpy.float16)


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
        them a signed class. 16-bit floating-point samples are float16 in
        both. If a strip of such an image does not decode,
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
    route : str
        The module's reader of the whole image: one of its whole-image paths
        ("wholeStrippedSingle", "wholeStrippedMulti", "wholeTiledContig"),
        a general reader of strips or tiles of contiguous or separate planes
        ("strippedContig", "strippedSeparate", "tiledContig",
        "tiledSeparate"), or libtiff's RGBA conversion ("rgbaStripped",
        "rgbaTiled"). A whole-image path that meets a strip that does not
        decode gives up, and the general reader of the layout reads the
        image. Every other region is read by that general reader.
    colour_converted : bool
        Whether the image is read through libtiff's RGBA conversion (YCbCr
        and JPEG-compressed images): uint8 red, green, blue (and alpha).
    offset : int
        The byte offset of the directory in the file: ``read(path,
        offset=info.offset)`` reads this image whatever its index.
    subifd_offsets : tuple of int
        The offsets of the directory's SubIFDs (reduced-resolution copies,
        thumbnails, ...), each readable by ``offset=``; empty without any.
    subfile_type : int
        The NewSubfileType tag (0 when absent): bit 0 (1) set for a
        reduced-resolution copy of another image (a pyramid level, an
        overview, a thumbnail), bit 1 (2) for a page of a multi-page image,
        bit 2 (4) for a transparency mask. :func:`levels` reads it.
    orientation : int
        How the stored rows and columns are meant to be shown (the TIFF
        Orientation tag, 1 to 8; 1 when absent: rows top to bottom, columns
        left to right). Reads return the image as stored and do not apply
        it; see the README for the NumPy calls that do.
    description, software, datetime : str
        The ImageDescription, Software and DateTime tags ("" when absent;
        DateTime as the file writes it, "YYYY:MM:DD HH:MM:SS" by the TIFF
        rules). The tags' bytes are decoded as UTF-8; a byte that is not
        part of valid UTF-8 becomes U+FFFD, so the text always prints.
    x_resolution, y_resolution : float or None
        Pixels per ``resolution_unit`` along a row and down a column (the
        XResolution and YResolution tags, which libtiff holds as float32);
        None when absent.
    resolution_unit : int
        The ResolutionUnit tag: 1 none, 2 inch, 3 centimetre. When the tag
        is absent this is libtiff's default, 2 (inch), as for any file
        without it: a file that means "no unit" must say 1.
    extra_samples : tuple of int
        The ExtraSamples tag: what each sample past the colour samples
        holds (0 unspecified, 1 associated alpha, 2 unassociated alpha);
        empty without the tag.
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
    route: str
    colour_converted: bool
    offset: int
    subifd_offsets: typing.Tuple[int, ...]
    subfile_type: int
    orientation: int
    description: str
    software: str
    datetime: str
    x_resolution: typing.Optional[float]
    y_resolution: typing.Optional[float]
    resolution_unit: int
    extra_samples: typing.Tuple[int, ...]
    colormap: numpy.ndarray = dataclasses.field(repr=False, compare=False)

    __module__ = PACKAGE

    def __repr__(self) -> str:
        """Every field but the colormap, as the dataclass shows them, with a
        long description (an OME-XML document may be kilobytes) cut short:
        the attribute holds it whole."""
        shown_ = []
        for field in dataclasses.fields(self):
            if field.repr:
                value = getattr(self, field.name)
                if field.name == "description":
                    value = cut(value, DESCRIPTION_SHOWN)
                shown_.append(f"{field.name}={value!r}")
        return f"{type(self).__qualname__}({', '.join(shown_)})"

    @property
    def shape(self) -> typing.Tuple[int, ...]:
        """The shape of the whole image as :func:`read` returns it:
        (rows, columns), or (rows, columns, planes) for several planes."""
        if self.planes == 1:
            return (self.rows, self.columns)
        return (self.rows, self.columns, self.planes)


# The characters of a description the repr of an ImageInfo shows.
DESCRIPTION_SHOWN = 60


def cut(text, length):
    """text, or its first length - 1 characters and an ellipsis when it is
    longer than length."""
    return text if len(text) <= length else text[:length - 1] + "\u2026"


class Description(typing.NamedTuple):
    """What the module's describe entry says of one request."""

    # The directory's, for a request of the whole image.
    info: typing.Optional[ImageInfo]
    extent: typing.Tuple[int, int]  # the rows and columns of the image
    region: typing.Tuple[typing.Tuple[int, int, int], typing.Tuple[int, int, int]]
    shape: typing.Tuple[int, int]  # the rows and columns of the read's result
    dtype: numpy.dtype  # the dtype of the read's result
    # Whether the read's result keeps the stored bits, as the whole-image
    # read of stripped images of several 8- or 16-bit samples does.
    keeps_stored_bits: bool
    float16: bool  # whether the samples are 16-bit IEEE floats
    planes: int = 1  # the sample planes of the read's result

    @property
    def result_shape(self):
        """The NumPy shape of the read's result, as ovlen.read gives it."""
        return self.shape + ((self.planes,) if self.planes > 1 else ())


def outcome(error, messages, result, source=None):
    """A call's (error, warnings, result) as _core gives them, with the error
    as an Error (or None; KeyboardInterrupt for a call Ctrl-C stopped) and
    the warnings as Warning objects. source is the module's file of the
    call, for error_of."""
    if error is not None and error[0] == "host:interrupted":
        return (KeyboardInterrupt("the read was stopped between two blocks"),
                [Warning(identifier, text) for identifier, text in messages], None)
    return (None if error is None else error_of(*error, source),
            [Warning(identifier, text) for identifier, text in messages], result)


def issued(call, stacklevel):
    """The result of a call's (error, warnings, result): first its warnings
    issued, as warnings.warn(stacklevel=stacklevel) issues them from the
    caller of issued, then its error raised."""
    error, messages, result = call
    for message in messages:
        warnings.warn(message, stacklevel=stacklevel + 1)
    if error is not None:
        raise error
    return result


def describe(filename, index, offset, rows=None, cols=None, count_directories=True,
             memory_limit=None):
    """One call of the module's describe entry for a checked request, as
    (error, warnings, Description). rows and cols are the module's (start,
    incr, stop) tuples or None. Without count_directories the module does
    not walk the file's chain of directories, and the info's directories is
    None. memory_limit is the call's, checked; None: the guard's."""
    error, messages, fields, colormap = _core.describe(filename, index, offset, rows, cols,
                                                       count_directories,
                                                       memory_limit=memory_limit)
    if error is not None:
        return outcome(error, messages, None, filename)
    directories = int(fields["directories"]) if count_directories else None
    return outcome(None, messages,
                   description(fields, colormap, directories, whole=rows is None and cols is None))


def describe_pages(filename, memory_limit=None):
    """One call of the describe entry for every directory of the main chain,
    read in one pass, as (error, warnings, [Description, ...]) of their whole
    images. Their directories is the number of pages described."""
    error, messages, elements, colormaps = _core.describe(filename, 1.0, None, None, None,
                                                          chain=True, memory_limit=memory_limit)
    if error is not None:
        return outcome(error, messages, None, filename)
    # elements and colormaps make each directory's dict and array when asked
    # for, so a long chain is never held as a dict for every directory.
    count = len(elements)
    return outcome(None, messages, [description(elements[k], colormaps[k], count, whole=True)
                                    for k in range(count)])


def description(fields, colormap, directories, whole):
    """The Description of the module's fields; with the ImageInfo when they
    describe the whole image."""
    region = tuple((int(a["start"]), int(a["incr"]), int(a["stop"])) for a in fields["region"])
    float16 = is_float16(fields)
    return Description(
        info=image_info(fields, colormap, directories) if whole else None,
        extent=(int(fields["rows"]), int(fields["cols"])), region=region,
        shape=(int(fields["outRows"]), int(fields["outCols"])),
        dtype=FLOAT16 if float16 else DTYPES[fields["resultClass"]],
        keeps_stored_bits=bool(fields["keepsStoredBits"]), float16=float16,
        planes=int(fields["planes"]))


def image_info(fields, colormap, directories):
    """The ImageInfo of the module's description of a whole image."""
    tiled = bool(fields["tiled"])
    float16 = is_float16(fields)
    return ImageInfo(
        rows=int(fields["rows"]), columns=int(fields["cols"]), planes=int(fields["planes"]),
        dtype=FLOAT16 if float16 else DTYPES[fields["wholeImageClass"]],
        region_dtype=FLOAT16 if float16 else DTYPES[fields["class"]],
        photometric=float(fields["photometric"]), tiled=tiled,
        rows_per_strip=None if tiled else int(fields["rowsPerStrip"]),
        tile_shape=(int(fields["tileLength"]), int(fields["tileWidth"])) if tiled else None,
        directories=directories, compression=int(fields["compression"]),
        bits_per_sample=int(fields["bitsPerSample"]),
        samples_per_pixel=int(fields["samplesPerPixel"]),
        sample_format=int(fields["sampleFormat"]), planar_config=int(fields["planarConfig"]),
        depth=int(fields["depth"]), route=fields["route"],
        colour_converted=bool(fields["colourConverted"]), offset=int(fields["offset"]),
        subifd_offsets=_integers(fields["subifdOffsets"]),
        subfile_type=int(fields["subfileType"]),
        orientation=int(fields["orientation"]), description=fields["description"],
        software=fields["software"], datetime=fields["dateTime"],
        x_resolution=_unless_nan(fields["xResolution"]),
        y_resolution=_unless_nan(fields["yResolution"]),
        resolution_unit=int(fields["resolutionUnit"]),
        extra_samples=_integers(fields["extraSamples"]), colormap=colormap)


def _integers(row):
    """A row of numbers of the description as a tuple of ints; _core gives a
    row of one number as that number."""
    return tuple(int(v) for v in (row if isinstance(row, list) else [row]))


def _unless_nan(value):
    """None for the module's NaN of an absent tag: None compares equal to
    None, so two descriptions of one directory are equal."""
    return None if math.isnan(value) else float(value)


# The schemes of a URL read over HTTP, as a str path begins with them (in
# any case: a scheme is case-insensitive).
URL_SCHEMES = ("http://", "https://")


def is_url(path):
    """Whether path names a file over HTTP: a str beginning http:// or
    https://. Anything else, pathlib.Path and bytes included, is a path."""
    return isinstance(path, str) and path[:8].lower().startswith(URL_SCHEMES)


# The first bytes of a TIFF file, classic or BigTIFF, in either byte order:
# bytes that begin so are a file's bytes, not a path (no path holds a NUL).
TIFF_HEADERS = (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


def lent_bytes(function, path):
    """A memoryview of a file's bytes given in place of its path, or None:
    bytes that begin as a TIFF file does; a bytearray, memoryview, mmap,
    uint8 NumPy array or any other object with the buffer protocol and
    one-byte items. The module reads them in place."""
    if isinstance(path, (str, os.PathLike)):
        return None
    if isinstance(path, bytes):
        return memoryview(path) if path[:4] in TIFF_HEADERS else None
    try:
        view = memoryview(path)
    except TypeError:
        return None
    if view.itemsize != 1:
        raise TypeError(f"ovlen.{function}: the bytes of a file must be an array of one-byte "
                        f"items, not of {view.itemsize}-byte items ({view.format!r})")
    if not view.c_contiguous:
        raise ValueError(f"ovlen.{function}: the bytes of a file must be contiguous")
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def is_binary_file_object(path):
    """Whether path is a file object that reads bytes (a text file is not)."""
    return hasattr(path, "readinto") or hasattr(path, "getbuffer")


def regular_file_descriptor(path):
    """The descriptor of the regular file a binary file object reads, or
    None (no fileno(), or one of a pipe, socket or device)."""
    if not is_binary_file_object(path):
        return None
    try:
        descriptor = path.fileno()
        if stat.S_ISREG(os.fstat(descriptor).st_mode):
            return descriptor
    except (AttributeError, OSError, io.UnsupportedOperation):
        pass
    return None


def file_object_source(function, path):
    """The file a binary file object reads, as the module takes it, or None
    for anything else. A real file (one whose fileno() names a regular
    file) is opened again through that descriptor and read from the disk;
    an io.BytesIO lends its buffer; any other object with readinto and seek
    is read whole into memory, its position kept."""
    if isinstance(path, io.TextIOBase):
        raise TypeError(f"ovlen.{function}: a file object must be opened in binary mode")
    if not is_binary_file_object(path):
        return None
    descriptor = regular_file_descriptor(path)
    if descriptor is not None:
        return os.fsencode(f"/proc/self/fd/{descriptor}")
    if isinstance(path, io.BytesIO):
        return path.getbuffer()
    position = path.tell()
    try:
        size = path.seek(0, os.SEEK_END)
        path.seek(0)
        data = bytearray(size)
        done = 0
        while done < size:
            got = path.readinto(memoryview(data)[done:])
            if not got:
                break
            done += got
    finally:
        path.seek(position)
    return memoryview(data)[:done]


def source_of(function, path):
    """The file as the module takes it: a path as bytes (its "filename"), a
    URL as str (its "url"), the scheme in lower case, as the module takes
    it; the file's own bytes as a memoryview (its "bytes"); a binary file
    object as file_object_source gives it."""
    from_object = file_object_source(function, path)
    if from_object is not None:
        return from_object
    lent = lent_bytes(function, path)
    if lent is not None:
        return lent
    if is_url(path):
        scheme, rest = path.split(":", 1)
        source = scheme.lower() + ":" + rest
        if "\0" in source:
            raise ValueError(f"ovlen.{function}: embedded null byte in URL")
        return source
    filename = os.fsencode(path)
    if b"\0" in filename:
        raise ValueError(f"ovlen.{function}: embedded null byte in path")
    return filename


def shown(source):
    """A file as messages name it: a path as its text, a URL without its
    userinfo, query string and fragment (a password or a presigned URL's
    signature), as the module's own messages name it."""
    if isinstance(source, memoryview):
        return "(bytes in memory)"
    if not isinstance(source, str):
        return os.fsdecode(source)
    text = source.split("#", 1)[0].split("?", 1)[0]
    scheme, _, rest = text.partition("://")
    authority, slash, tail = rest.partition("/")
    return f"{scheme}://{authority.rpartition('@')[2]}{slash}{tail}"


def directory(function, path, index, offset):
    """The file as the module takes it (source_of) and the directory as the
    module takes them."""
    filename = source_of(function, path)
    index = number("index", index, function)
    offset = number("offset", offset, function)
    if index is None and offset is None:
        index = 1.0
    return filename, index, offset


def resolve(value, extent):
    """A slice as (module axis, count, reversed); other axes with count None."""
    if not isinstance(value, slice):
        return value, None, False
    selected = range(*value.indices(extent))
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


# What forward_axis gives for a slice that the image's size must resolve.
SIZE_NEEDED = object()

# The module's refusals of a start past the image, or of a stop before a
# start: a read of slices mapped without the image's size that meets one is
# made again with the size.
REGION_REFUSALS = frozenset({"ZELVAN:ovlen:regionMinTooLarge", "ZELVAN:ovlen:regionMaxTooLarge",
                             "ZELVAN:ovlen:regionStopBeforeStart"})


def forward_axis(value):
    """The module's (start, incr, stop) for a slice that selects forward from
    a start counted from 0, which needs no image size: the module clamps a
    stop past the image to its last row or column (inf without a stop). The
    stop is the last element the slice selects in an image large enough,
    and a slice of one element has increment 1, as resolve gives them.
    SIZE_NEEDED for any other slice (from the end, backwards, selecting
    nothing, or not of ints); a tuple or None as it is."""
    if not isinstance(value, slice):
        return value
    try:
        start = 0 if value.start is None else operator.index(value.start)
        step = 1 if value.step is None else operator.index(value.step)
        stop = None if value.stop is None else operator.index(value.stop)
    except TypeError:
        return SIZE_NEEDED
    if start < 0 or step < 1 or (stop is not None and stop <= start):
        return SIZE_NEEDED
    if stop is None:
        return (float(start), float(step), math.inf)
    last = start + (stop - 1 - start) // step * step
    if last == start:
        step = 1
    return (float(start), float(step), float(last))


def axis_or_slice(name, value, function="read"):
    return value if isinstance(value, slice) else axis(name, value, function)


def axis(name, value, function="read"):
    """None, or a (start, incr, stop) tuple as three floats. Only a tuple: a
    list or an array of three numbers looks like a selection of rows or
    columns, which the module does not make."""
    if value is None:
        return None
    if not isinstance(value, tuple) or len(value) != 3:
        raise TypeError(f"ovlen.{function}: {name} must be a slice, a (start, incr, stop) tuple "
                        f"or None, not {value!r}")
    start, incr, stop = (real(name, v, function) for v in value)
    # The module cuts each value toward zero: from -1 down a start or an
    # increment names no row or step (a stop there is the last row, as inf).
    if any(math.isnan(v) for v in (start, incr, stop)):
        raise ValueError(f"ovlen.{function}: {name} {value!r} holds NaN")
    if start <= -1:
        raise ValueError(f"ovlen.{function}: {name} {value!r} starts before 0; rows and columns "
                         "are counted from 0 (a slice counts negative numbers from the end)")
    if incr <= -1:
        raise ValueError(f"ovlen.{function}: {name} {value!r} has a negative increment "
                         "(a slice with a negative step reads backwards)")
    return start, incr, stop


def _one_of(value, name, choices, function):
    """value, when it is one of the strings choices; TypeError for what is
    not a string, ValueError for another string."""
    if not isinstance(value, str) or value not in choices:
        allowed = " or ".join(f'"{choice}"' for choice in choices)
        error = ValueError if isinstance(value, str) else TypeError
        raise error(f"ovlen.{function}: {name} must be {allowed}, not {value!r}")
    return value


def order(value, function="read"):
    """The module's "order": "C" (row-major) or "F" (column-major)."""
    return _one_of(value, "order", ("C", "F"), function)


def damaged(value, function="read"):
    """The module's "damaged": "error" (a strip or tile that cannot be
    decoded fails the read) or "zero" (it reads as zeros, with a warning)."""
    return _one_of(value, "damaged", ("error", "zero"), function)


def is_float16(fields):
    """Whether the described image holds 16-bit IEEE floats, which the module
    delivers as their bits in a 16-bit integer class."""
    return bool(fields["halfFloats"])


def threads(value, function="read"):
    """The module's "threads" for a read: 0.0 (every online CPU) for None,
    else a non-negative int as a float."""
    if value is None:
        return 0.0
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"ovlen.{function}: threads must be an int or None, not {value!r}")
    if value < 0:
        raise ValueError(f"ovlen.{function}: threads must be 0 or more, not {value!r}")
    return float(value)


# The largest memory limit the host takes (its sizes are 64-bit).
MAX_MEMORY_LIMIT = 2**64 - 1

# The identifier of the refusals of the guard against decompression bombs.
RESULT_TOO_LARGE = "ovlen:resultTooLarge"


def memory_limit(value, function="read"):
    """None (the guard against decompression bombs), or the call's memory
    limit: a positive int of bytes."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"ovlen.{function}: memory_limit must be an int (bytes) or None, "
                        f"not {value!r}")
    if not 0 < value <= MAX_MEMORY_LIMIT:
        raise ValueError(f"ovlen.{function}: memory_limit must be a number of bytes from 1 to "
                         f"2**64 - 1, not {value!r}")
    return int(value)


def file_bytes(filename):
    """The size of the file now; 0 when it cannot be looked at (its open
    fails anyway); None for a URL, whose size only its read learns."""
    if isinstance(filename, str):
        return None
    if isinstance(filename, memoryview):
        return filename.nbytes
    try:
        return os.stat(filename).st_size
    except OSError:
        return 0


def file_version(filename):
    """What tells one version of a file from another: its size, modification
    time in nanoseconds and inode (a file replaced by another has another
    inode); None when it cannot be read. Not the device: a file on network
    storage has another device number on each machine that mounts it.
    None for a URL: asking its server would cost a round trip per chunk,
    and each chunk's read checks by itself that the file does not change
    while it is read. None for bytes in memory, which stay as they are
    while the array lives."""
    if is_url(filename) or isinstance(filename, memoryview):
        return None
    try:
        status = os.stat(filename)
    except OSError:
        return None
    return (status.st_size, status.st_mtime_ns, status.st_ino)


def check_version(filename, version):
    """Raises ovlen.Error when the file is another version than the one a
    lazy array (or dataset) was made from (replaced, rewritten or truncated
    since). A file that is gone is left to the read, whose error names it."""
    current = file_version(filename)
    if version is not None and current is not None and current != version:
        raise Error("ovlen:fileChanged", f"{shown(filename)} changed since the array was made")


def guard_refusal(subject, nbytes, file_bytes_, against_memory, hint):
    """The Error of the guard against decompression bombs for nbytes made
    from files of file_bytes_ bytes (None: not known, as for a URL, and
    only the machine's memory counts), or None. subject says what asks for
    them ("The stack of the pages needs"), hint how to have them anyway."""
    reason = _core.guard_reason(nbytes, file_bytes_, against_memory)
    if reason is None:
        return None
    return Error(RESULT_TOO_LARGE, f"{subject} {nbytes} bytes, {reason}; refused before "
                                   f"anything is allocated. {hint}")


def number(name, value, function="read"):
    """None, or a real number as a float."""
    return None if value is None else real(name, value, function)


def real(name, value, function="read"):
    """A real number as a float (the module reads doubles)."""
    if not isinstance(value, numbers.Real):
        raise TypeError(f"ovlen.{function}: {name} must be a number, not {value!r}")
    return float(value)
