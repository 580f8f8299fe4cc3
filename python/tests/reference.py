"""What ovlen.read should give, worked out with tifffile and with libtiff.

tifffile returns a directory's samples as stored. The module differs from it
in ways that are part of its design; expected_image() applies them:

* MinIsWhite samples of up to 8 bits are inverted, so that 0 is black;
  except on the whole-image reads of stripped images with several 8- or
  16-bit samples per pixel, which keep the stored values and give int8 and
  int16 for every sample format other than 1 (unsigned).
* Up to 16 bits only sample format 2 gives a signed class; 16-bit floats
  come as float16.
* Separate sample planes come as the last axis (tifffile puts them first).
* Of an image with ImageDepth > 1 only the first slice is read.

YCbCr and JPEG-compressed images are colour-converted by libtiff's RGBA
interface; rgba_image() reads them the same way through ctypes, so that the
comparison is with libtiff's own conversion.
"""

import csv
import ctypes
import ctypes.util
import io
import os
import pathlib
import warnings

import numpy
import tifffile

import ovlen

CORPUS = pathlib.Path(
    os.environ.get("OVLEN_CORPUS_DIR")
    or pathlib.Path(__file__).resolve().parents[2] / "tests" / "corpus")

# Compression schemes tifffile decodes without extra codec packages.
TIFFFILE_COMPRESSIONS = {1, 8, 32773, 32946, 34925}
TIFFFILE_DEPTHS = {1, 8, 16, 32, 64}


def manifest():
    """The corpus manifest: one dict per directory that has an index."""
    if not (CORPUS / "MANIFEST.tsv").exists():
        return
    with open(CORPUS / "MANIFEST.tsv", newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for row in rows:
        if row["dir_index"].isdigit():
            row["index"] = int(row["dir_index"])
            yield row


def code(field):
    """The number in a manifest field such as "8 (AdobeDeflate)"."""
    head = field.split(" ")[0]
    return int(head) if head.isdigit() else None


def uses_rgba_reader(photometric, compression):
    return photometric == 6 or compression in (6, 7)


def expected_image(page, whole=True):
    """The image ovlen reads from a tifffile page (whole: the whole image at
    increments 1, which may take the multi-sample fast path)."""
    data = page.asarray()
    data = _to_rows_cols_samples(data, page.axes)
    bits, spp, fmt = page.bitspersample, page.samplesperpixel, int(page.sampleformat)
    multi_sample_fast_path = whole and not page.is_tiled and spp > 1 and bits in (8, 16)
    # Half floats are viewed as such; other samples of 2 to 16 bits are the
    # integer class the module gives them.
    if 1 < bits <= 16 and data.dtype != numpy.float16:
        signed = fmt == 2 or (multi_sample_fast_path and fmt != 1)
        data = data.view(f"{'i' if signed else 'u'}{data.dtype.itemsize}")
    if int(page.photometric) == 0 and bits <= 8 and not multi_sample_fast_path:
        if data.dtype == bool:
            data = ~data
        else:
            stored = data.view(numpy.uint8)
            data = (numpy.uint8(2**bits - 1) - stored).view(data.dtype)
    return data


def _to_rows_cols_samples(data, axes):
    """tifffile's axes (such as "SYX" or "ZYXS") as rows, columns, samples."""
    if "Z" in axes:
        data = numpy.take(data, 0, axis=axes.index("Z"))
        axes = axes.replace("Z", "")
    order = [axes.index(a) for a in "YXS" if a in axes]
    return numpy.transpose(data, order)


def expected_colormap(page):
    if page.colormap is None:
        return numpy.empty((0, 0))
    return numpy.ascontiguousarray(page.colormap.T).astype(numpy.uint16)


def expected_photo(page):
    return float(page.photometric) if 262 in page.tags else float("nan")


# libtiff through ctypes: the RGBA reference, and writing the JPEG fixtures
# that tifffile cannot write without extra codecs.
_libtiff = ctypes.CDLL(ctypes.util.find_library("tiff"))
_libtiff.TIFFOpen.restype = ctypes.c_void_p
_libtiff.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libtiff.TIFFClose.argtypes = [ctypes.c_void_p]
_libtiff.TIFFSetDirectory.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
_libtiff.TIFFReadRGBAImageOriented.argtypes = [
    ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
    ctypes.c_int, ctypes.c_int]
_libtiff.TIFFWriteScanline.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                       ctypes.c_uint16]

# The files and requests a test of another source (a URL, the file's bytes,
# a file object, an array to read into) runs against the path read: strips,
# tiles of separate planes, JPEG tiles through the RGBA reader, and a chain
# of two pages with SubIFDs; whole, strided regions, threads, both orders.
SOURCE_FILES = ["libtiff/rgb-3c-8b.tiff", "pillow/tiff_tiled_planar_lzw.tiff",
                "libtiff/quad-tile.jpg.tiff", "libtiff/tiff_with_subifd_chain.tif"]

SOURCE_REQUESTS = [
    {},
    {"threads": 1, "rows": slice(3, 90, 2), "cols": slice(None, None, 3)},
    {"threads": 4, "order": "F"},
    {"threads": 0, "rows": slice(-20, None), "cols": (5.0, 1.0, 60.0), "order": "F"},
]


class Reader(io.RawIOBase):
    """A file object with readinto and seek only, over bytes."""

    def __init__(self, data):
        super().__init__()
        self._bytes = io.BytesIO(data)

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        return self._bytes.readinto(buffer)

    def seek(self, offset, whence=0):
        return self._bytes.seek(offset, whence)

    def tell(self):
        return self._bytes.tell()


ORIENTATION_TOPLEFT = 1


def rgba_image(path, index=1):
    """libtiff's RGBA reading of a directory as ovlen returns it: uint8
    planes red, green, blue, alpha, as many as there are samples (at most
    four), top row first."""
    tif = _libtiff.TIFFOpen(os.fsencode(path), b"r")
    assert tif, path
    try:
        assert _libtiff.TIFFSetDirectory(tif, index - 1)
        width, height, spp = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint16()
        _libtiff.TIFFGetField(ctypes.c_void_p(tif), ctypes.c_uint32(256), ctypes.byref(width))
        _libtiff.TIFFGetField(ctypes.c_void_p(tif), ctypes.c_uint32(257), ctypes.byref(height))
        _libtiff.TIFFGetFieldDefaulted(ctypes.c_void_p(tif), ctypes.c_uint32(277),
                                       ctypes.byref(spp))
        w, h = width.value, height.value
        raster = (ctypes.c_uint32 * (w * h))()
        assert _libtiff.TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0)
    finally:
        _libtiff.TIFFClose(tif)
    words = numpy.frombuffer(raster, dtype=numpy.uint32).reshape(h, w)
    planes = [((words >> (8 * s)) & 0xFF).astype(numpy.uint8) for s in range(min(spp.value, 4))]
    return planes[0] if len(planes) == 1 else numpy.stack(planes, axis=-1)


def write_jpeg_tiff(path, data, photometric, extra_samples=()):
    """Writes rows x columns x samples uint8 data as a stripped, contiguous,
    JPEG-compressed TIFF with libtiff."""
    height, width, spp = data.shape
    tif = _libtiff.TIFFOpen(os.fsencode(path), b"w")
    assert tif, path
    try:
        def set_field(tag, *values):
            assert _libtiff.TIFFSetField(ctypes.c_void_p(tif), ctypes.c_uint32(tag), *values)

        set_field(256, ctypes.c_uint32(width))
        set_field(257, ctypes.c_uint32(height))
        set_field(258, ctypes.c_int(8))
        set_field(277, ctypes.c_int(spp))
        set_field(259, ctypes.c_int(7))  # JPEG
        set_field(262, ctypes.c_int(photometric))
        set_field(284, ctypes.c_int(1))
        set_field(278, ctypes.c_uint32(16))
        if extra_samples:
            values = (ctypes.c_uint16 * len(extra_samples))(*extra_samples)
            set_field(338, ctypes.c_int(len(extra_samples)), values)
        rows = numpy.ascontiguousarray(data)
        for y in range(height):
            line = rows[y].ctypes.data_as(ctypes.c_void_p)
            assert _libtiff.TIFFWriteScanline(tif, line, y, 0) == 1
    finally:
        _libtiff.TIFFClose(tif)


def set_sample_format(path, value):
    """Sets the SampleFormat of every sample of the file's first directory
    to value, in place: tifffile writes only the formats of NumPy's dtypes
    (and none for unsigned ones), so the file is written with a signed
    dtype and marked, say, untyped (4) afterwards."""
    with tifffile.TiffFile(path, mode="r+b") as tif:
        tag = tif.pages[0].tags["SampleFormat"]
        tag.overwrite((value,) * tag.count)


def write_generated(write_tiff, table, prefix):
    """The files of a table of name: (dtype, shape, write_tiff options,
    "sample_format" among them to mark the samples afterwards), written
    with gradient values, as {name: path}."""
    paths = {}
    for name, (dtype, shape, options) in table.items():
        options = dict(options)
        sample_format = options.pop("sample_format", None)
        paths[name] = write_tiff(f"{prefix}-{name}.tif", gradient(shape, dtype), **options)
        if sample_format is not None:
            set_sample_format(paths[name], sample_format)
    return paths


def gradient(shape, dtype):
    """Distinct, reproducible values of a dtype, negative ones included for
    signed dtypes (bool: every third element set)."""
    n = numpy.arange(int(numpy.prod(shape)), dtype=numpy.int64)
    dtype = numpy.dtype(dtype)
    if dtype.kind == "b":
        return (n % 3 == 0).reshape(shape)
    if dtype.kind == "f":
        return ((n * 37.25) % 20000 - 10000).astype(dtype).reshape(shape)
    bits = min(8 * dtype.itemsize, 62)
    values = (n * 7919 + 13) % (1 << bits)
    if dtype.kind == "i":
        values -= 1 << (bits - 1)
    return values.astype(dtype).reshape(shape)


def recorded(function, *arguments, **options):
    """(what function returned, or ("error", identifier, text); the
    (identifier, text) of its warnings)."""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        try:
            result = function(*arguments, **options)
        except ovlen.Error as e:
            result = ("error", e.identifier, str(e))
    return result, [(w.message.identifier, str(w.message)) for w in record]
