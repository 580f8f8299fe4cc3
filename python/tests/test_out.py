"""ovlen.read(out=array) reads the image into the caller's array, in place
where it can (the module's result array is made over it), and gives back
that array: byte for byte what a read into a new array gives, for every
route, region, thread count and order, and for a memory map larger than the
call's memory limit. An array that does not fit is refused with a
ValueError before anything is written into it."""

import numpy
import pytest

import ovlen
from reference import SOURCE_REQUESTS

FILES = ["libtiff/rgb-3c-8b.tiff", "pillow/tiff_tiled_planar_lzw.tiff",
         "libtiff/quad-tile.jpg.tiff", "libtiff/miniswhite-1c-1b.tiff",
         "pillow/16bit.deflate.tif"]

REQUESTS = SOURCE_REQUESTS + [
    {"rows": slice(None, None, -2)},  # read, then turned and copied
]


@pytest.mark.parametrize("name", FILES)
def test_a_read_into_an_array_is_the_read(corpus, name):
    path = str(corpus / name)
    for options in REQUESTS:
        image, colormap, info = ovlen.read(path, **options)
        out = numpy.full(image.shape, 7, image.dtype, order=options.get("order", "C"))
        got, got_colormap, got_info = ovlen.read(path, out=out, **options)
        assert got is out, options
        assert numpy.array_equal(out, image), options
        assert numpy.array_equal(got_colormap, colormap) and got_info == info


def test_a_memory_map_larger_than_the_limit_is_read_into(corpus, tmp_path):
    path = str(corpus / "pillow/tiff_tiled_planar_lzw.tiff")
    image = ovlen.read(path)[0]
    mapped = numpy.lib.format.open_memmap(tmp_path / "image.npy", mode="w+", dtype=image.dtype,
                                          shape=image.shape)
    limit = image.nbytes // 2
    with pytest.raises(ovlen.Error):
        ovlen.read(path, memory_limit=limit)  # a new array would not fit the limit
    assert ovlen.read(path, memory_limit=limit, out=mapped)[0] is mapped
    mapped.flush()
    assert numpy.array_equal(numpy.load(tmp_path / "image.npy"), image)


@pytest.mark.parametrize("make, error", [
    (lambda shape, dtype: numpy.empty(shape, numpy.int32), ValueError),  # dtype
    (lambda shape, dtype: numpy.empty((shape[0] - 1,) + shape[1:], dtype), ValueError),  # shape
    (lambda shape, dtype: numpy.empty(shape, dtype, order="F"), ValueError),  # order
    (lambda shape, dtype: numpy.empty((shape[0] * 2,) + shape[1:], dtype)[::2], ValueError),  # gaps
    (lambda shape, dtype: numpy.empty(shape, dtype).tolist(), TypeError),
])
def test_an_array_that_does_not_fit_is_refused_untouched(corpus, make, error):
    path = str(corpus / FILES[0])
    image = ovlen.read(path)[0]
    out = make(image.shape, image.dtype)
    before = numpy.array(out, copy=True) if isinstance(out, numpy.ndarray) else None
    with pytest.raises(error) as refused:
        ovlen.read(path, out=out)
    if before is not None:
        assert numpy.array_equal(out, before)
    if before is not None and out.flags.c_contiguous:
        # Named as NumPy shapes, not in the module's own dimensions.
        assert f"the result is {image.shape} {image.dtype}" in str(refused.value)


def test_a_read_only_array_is_refused(corpus):
    path = str(corpus / FILES[0])
    out = numpy.empty_like(ovlen.read(path)[0])
    out.flags.writeable = False
    with pytest.raises(ValueError):
        ovlen.read(path, out=out)


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("name", ["pillow/g4-multi.tiff", "rgb16-pages"])
def test_read_pages_into_an_array_is_the_stack(corpus, tmp_path, name, order):
    path = str(corpus / name)
    if name == "rgb16-pages":  # pages of 16-bit RGB samples, written here
        tifffile = pytest.importorskip("tifffile")
        path = str(tmp_path / "pages.tif")
        values = numpy.arange(4 * 30 * 20 * 3, dtype=numpy.uint16).reshape(4, 30, 20, 3)
        with tifffile.TiffWriter(path) as tif:
            for page in values:
                tif.write(page, photometric="rgb")
    stack = ovlen.read_pages(path, order=order)
    out = numpy.full(stack.shape, 3, stack.dtype)
    assert ovlen.read_pages(path, order=order, out=out) is out
    assert numpy.array_equal(out, stack)
    with pytest.raises(ValueError):
        ovlen.read_pages(path, order=order, out=numpy.empty((1,) + stack.shape[1:], stack.dtype))
