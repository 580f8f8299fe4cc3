"""Regions: Python slices against NumPy slicing of the whole image, and the
module's (start, incr, stop) tuples passed through."""

import os
import re

import numpy
import pytest

import ovlen
from reference import gradient, set_sample_format

INF = float("inf")


@pytest.fixture(
    scope="module",
    params=[
        ("rgb-strips", numpy.uint8, (23, 31, 3), dict(photometric="rgb", rowsperstrip=4)),
        ("tiles", numpy.uint16, (23, 31), dict(tile=(16, 16))),
        ("two-planes", numpy.int16, (2, 23, 31),
         dict(photometric="minisblack", planarconfig="separate", rowsperstrip=5)),
    ],
    ids=lambda p: p[0])
def image_file(request, write_tiff):
    """A small image and the whole of it as ovlen reads it."""
    name, dtype, shape, options = request.param
    path = write_tiff(f"{name}.tif", gradient(shape, dtype), **options)
    whole, _, _ = ovlen.read(path)
    return path, whole


SLICES = [
    (slice(None), slice(None)),
    (slice(2, 9), None),
    (None, slice(5, 6)),
    (slice(4, 5), slice(None)),
    (slice(-5, None), slice(None, -3)),
    (slice(1, None, 4), slice(3, 30, 7)),
    (slice(None, None, 1000), slice(30, None, 1000)),
    (slice(-100, 100), slice(-100, 100)),
    (slice(None, None, -1), None),
    (None, slice(None, None, -3)),
    (slice(20, 2, -5), slice(-1, -30, -8)),
    (slice(7, 6, -1), slice(0, 1, -1)),
    # Nothing selected.
    (slice(5, 5), slice(None)),
    (slice(None), slice(31, None)),
    (slice(100, 200), slice(100, 200)),
    (slice(3, 1), slice(None, None, 2)),
    (slice(None, None, -1), slice(3, 4, -1)),
]


@pytest.mark.parametrize("rows, cols", SLICES, ids=repr)
def test_slices_select_what_numpy_slicing_selects(image_file, rows, cols):
    path, whole = image_file
    image, _, _ = ovlen.read(path, rows=rows, cols=cols)
    expected = whole[rows or slice(None), cols or slice(None)]
    assert image.dtype == expected.dtype
    assert image.shape == expected.shape
    numpy.testing.assert_array_equal(image, expected)


TUPLES = [
    ((0, 1, INF), (0, 1, INF), slice(None), slice(None)),
    # Fractions are cut toward zero; a stop past the end, or a negative one,
    # is the last row or column.
    ((2.9, 3, INF), (0, 1, 10.99), slice(2, None, 3), slice(0, 11)),
    ((-0.5, 2, 1e9), (4, 5, -1), slice(0, None, 2), slice(4, None, 5)),
    ((22, 1, 22), (30, 7, -INF), slice(22, 23), slice(30, 31)),
    ((1, 2, INF), slice(None, None, -1), slice(1, None, 2), slice(None, None, -1)),
]


@pytest.mark.parametrize("rows, cols, row_slice, col_slice", TUPLES, ids=repr)
def test_tuples_are_passed_to_the_module_unchanged(image_file, rows, cols, row_slice, col_slice):
    path, whole = image_file
    image, _, _ = ovlen.read(path, rows=rows, cols=cols)
    numpy.testing.assert_array_equal(image, whole[row_slice, col_slice])
    assert image.shape == whole[row_slice, col_slice].shape


def test_empty_slice_gives_the_dtype_and_the_warnings(write_tiff):
    path = write_tiff("miniswhite16.tif", gradient((10, 12, 2), numpy.uint16),
                      photometric="miniswhite", planarconfig="contig")
    with pytest.warns(ovlen.Warning) as record:
        image, colormap, info = ovlen.read(path, rows=slice(4, 4))
    assert [w.message.identifier for w in record] == ["ZELVAN:ovlen:notPhotoTransformed"]
    assert image.dtype == numpy.uint16 and image.shape == (0, 12, 2)
    assert colormap.shape == (0, 0) and info == {"Photo": 0.0}


def test_empty_slice_with_a_tuple_lets_the_module_check_and_count_the_tuple(image_file):
    path, whole = image_file
    image, _, _ = ovlen.read(path, rows=slice(0, 0), cols=(2, 3, INF))
    assert image.shape == whole[0:0, 2::3].shape and image.dtype == whole.dtype
    with pytest.raises(ovlen.Error) as error:
        ovlen.read(path, rows=slice(0, 0), cols=(31, 1, INF))
    assert error.value.identifier == "ZELVAN:ovlen:regionMaxTooLarge"


# Images whose whole-image read keeps the stored bits (a signed dtype for
# every sample format but unsigned, MinIsWhite samples not inverted), and one
# whose whole-image read is a region read like any other: the dtype and
# options written, the sample format set afterwards, whether the whole read
# keeps the stored bits and whether a plain region read differs from it.
STORED_BITS = {
    "untyped-rgb-strips": (numpy.int8, (23, 31, 3), dict(photometric="rgb", rowsperstrip=4),
                           4, True, True),
    "int8-miniswhite-rgb-strips": (numpy.int8, (23, 31, 3),
                                   dict(photometric="miniswhite", planarconfig="contig",
                                        rowsperstrip=4), None, True, True),
    "float16-rgb-strips": (numpy.float16, (23, 31, 3), dict(photometric="rgb", rowsperstrip=4),
                           None, True, False),
    "uint8-miniswhite-tiles": (numpy.uint8, (23, 31), dict(photometric="miniswhite",
                                                           tile=(16, 16)), None, False, False),
}


@pytest.mark.parametrize("name", STORED_BITS)
def test_a_region_read_for_the_stored_bits_is_that_region_of_the_whole_read(write_tiff, name):
    dtype, shape, options, sample_format, keeps, differs = STORED_BITS[name]
    path = write_tiff(f"stored-{name}.tif", gradient(shape, dtype), **options)
    if sample_format is not None:
        set_sample_format(path, sample_format)
    whole, _, _ = ovlen.read(path)
    filename = os.fsencode(path)
    for rows, cols, selected in [((2, 3, INF), (1, 2, 29), numpy.s_[2::3, 1:30:2]),
                                 ((5, 1, 5), (0, 1, INF), numpy.s_[5:6])]:
        image, _, _ = ovlen._read(  # pylint: disable=protected-access
            filename, 1.0, None, rows, cols, 1.0, "C", stored_bits=True)
        assert image.dtype == whole.dtype
        numpy.testing.assert_array_equal(image, whole[selected])
        _, _, fields, _ = ovlen._core.describe(  # pylint: disable=protected-access
            filename, 1.0, None, rows, cols, stored_bits=True)
        assert (fields["keepsStoredBits"], fields["resultClass"]) == (
            keeps, fields["wholeImageClass"])
        plain, _, _ = ovlen.read(path, rows=rows, cols=cols)
        assert (plain.dtype != whole.dtype
                or not numpy.array_equal(plain, whole[selected])) == differs


@pytest.mark.parametrize("shape, rows, cols", [
    ((1, 31, 3), slice(None, None, 4), None),
    ((1, 31, 3), slice(0, 100, 7), slice(None)),
    ((23, 1, 3), None, slice(0, None, 2)),
], ids=repr)
def test_a_strided_slice_over_a_single_row_or_column_reads_the_whole_image(
        write_tiff, shape, rows, cols):
    # Read without the image's size, the slice is a stride of one row of a
    # one-row image: the read that knows the size reads it at increment 1,
    # the whole image, which keeps the stored bits of this file.
    path = write_tiff(f"single-{shape[0]}x{shape[1]}.tif", gradient(shape, numpy.int8),
                      photometric="rgb", rowsperstrip=4)
    set_sample_format(path, 4)
    whole, _, _ = ovlen.read(path)
    image, _, _ = ovlen.read(path, rows=rows, cols=cols)
    assert image.dtype == whole.dtype == numpy.int8
    numpy.testing.assert_array_equal(image, whole)


@pytest.mark.parametrize("arguments, exception", [
    (dict(rows=5), TypeError),
    (dict(rows=(1, 2)), TypeError),
    (dict(cols="abc"), TypeError),
    (dict(rows=(0, 1, None)), TypeError),
    (dict(rows=slice(0.5, 3)), TypeError),
    (dict(index="1"), TypeError),
    (dict(rows=slice(0, 10, 0)), ValueError),
    (dict(threads=True), TypeError),
    (dict(threads=2.0), TypeError),
    (dict(threads="2"), TypeError),
    (dict(threads=-1), ValueError),
], ids=repr)
def test_arguments_of_the_wrong_kind_are_refused(corpus, arguments, exception):
    with pytest.raises(exception):
        ovlen.read(corpus / "libtiff/rgb-3c-8b.tiff", **arguments)


NAN = float("nan")


# A tuple that names no row, column or step is refused before the file is
# opened, with the tuple as given; a stop of -1 or below stays the last row
# (above), and a slice keeps Python's negative numbers (SLICES).
@pytest.mark.parametrize("arguments, text", [
    (dict(rows=(-5, 1, 10)), "rows (-5, 1, 10) starts before 0"),
    (dict(cols=(-1, 1, INF)), "cols (-1, 1, inf) starts before 0"),
    (dict(rows=(-INF, 1, 3)), "rows (-inf, 1, 3) starts before 0"),
    (dict(rows=(0, -2, 10)), "rows (0, -2, 10) has a negative increment"),
    (dict(cols=(3, -INF, 0)), "cols (3, -inf, 0) has a negative increment"),
    (dict(rows=(0, 1, NAN)), "rows (0, 1, nan) holds NaN"),
    (dict(rows=(0, 1, 2), cols=(NAN, 1, 2)), "cols (nan, 1, 2) holds NaN"),
    (dict(rows=slice(None), cols=(0, NAN, 2)), "cols (0, nan, 2) holds NaN"),
], ids=repr)
def test_tuples_that_name_no_row_or_step_are_refused_as_given(tmp_path, corpus, arguments,
                                                               text):
    with pytest.raises(ValueError, match=r"^ovlen\.read: " + re.escape(text)):
        ovlen.read(tmp_path / "not-there.tif", **arguments)
    with pytest.raises(ValueError, match=r"^ovlen\.read(_pages)?: " + re.escape(text)):
        ovlen.read_pages(corpus / "libtiff/rgb-3c-8b.tiff", **arguments)


@pytest.mark.parametrize("region, identifier, text", [
    (dict(rows=(-5, 1, 10)), "ZELVAN:ovlen:regionMinTooLarge",
     "The first row in the region (-5) is negative; rows are counted from 0."),
    (dict(cols=(0, -2.5, 10)), "ZELVAN:ovlen:regionIncrementNegative",
     "The increment of the region's columns (-2.5) is negative; it must be at least 1."),
    (dict(rows=(0, 1, NAN)), "ZELVAN:ovlen:regionValueNaN",
     "The \"stop\" value of the region's rows is NaN."),
], ids=repr)
def test_the_module_refuses_them_too_with_the_values_as_given(corpus, region, identifier, text):
    filename = os.fsencode(corpus / "libtiff/rgb-3c-8b.tiff")
    rows, cols = region.get("rows"), region.get("cols")
    error, *_ = ovlen._core.read(  # pylint: disable=protected-access
        filename, 1.0, None, rows, cols, 1.0, "C", False)
    assert (error[0], error[1]) == (identifier, text)


@pytest.mark.parametrize("path, exception", [(3, TypeError), ("image\0.tif", ValueError)])
def test_paths_of_the_wrong_kind_are_refused(path, exception):
    with pytest.raises(exception):
        ovlen.read(path)
