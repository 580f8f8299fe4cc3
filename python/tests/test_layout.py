"""The order of a read's elements, half floats, the forms rows and cols take,
and stacks of pages."""

import numpy
import pytest
import tifffile

import ovlen
from reference import gradient


def test_both_orders_hold_the_same_values_without_a_copy(write_tiff):
    data = gradient((37, 45, 3), numpy.uint16)
    path = write_tiff("rgb16.tif", data, photometric="rgb", tile=(16, 16), compression="zlib")
    rows, cols = slice(2, None, 3), slice(None, -1, 2)
    for order, flag in (("C", "C_CONTIGUOUS"), ("F", "F_CONTIGUOUS")):
        image, _, _ = ovlen.read(path, order=order)
        part, _, _ = ovlen.read(path, rows=rows, cols=cols, order=order)
        numpy.testing.assert_array_equal(image, data)
        numpy.testing.assert_array_equal(part, data[rows, cols])
        assert image.flags[flag] and part.flags[flag]
        assert not image.flags.owndata  # the module's storage, not a copy
    # A slice that selects nothing, and a reversed one, keep the order's shape.
    empty, _, _ = ovlen.read(path, rows=slice(5, 5))
    assert empty.shape == (0, 45, 3) and empty.flags.c_contiguous
    backwards, _, _ = ovlen.read(path, rows=slice(None, None, -1), order="C")
    numpy.testing.assert_array_equal(backwards, data[::-1])


@pytest.mark.parametrize("order", ["c", "A", "", b"C", None, 1])
def test_order_is_c_or_f(write_tiff, order):
    path = write_tiff("gray.tif", gradient((8, 8), numpy.uint8))
    with pytest.raises(TypeError if not isinstance(order, str) else ValueError, match="order"):
        ovlen.read(path, order=order)


def test_half_floats_come_as_float16_whole_and_by_region(write_tiff):
    data = gradient((37, 45), numpy.float16)
    data[0, :4] = [numpy.nan, numpy.inf, -numpy.inf, -0.0]
    for name, options in (("strips", dict(rowsperstrip=5)), ("tiles", dict(tile=(16, 16))),
                          ("rgb", dict(photometric="rgb"))):
        image_data = numpy.stack([data, data + 1, data * 2], axis=-1) if name == "rgb" else data
        path = write_tiff(f"half-{name}.tif", image_data, **options)
        with tifffile.TiffFile(path) as tif:
            expected = tif.asarray()
        whole, _, _ = ovlen.read(path)
        part, _, _ = ovlen.read(path, rows=(0, 2, float("inf")), cols=slice(1, None, 3))
        assert whole.dtype == part.dtype == ovlen.info(path).dtype == numpy.float16
        # The same bits: NaN, infinities and negative zero included.
        assert whole.view(numpy.uint16).tobytes() == expected.view(numpy.uint16).tobytes()
        numpy.testing.assert_array_equal(part, expected[::2, 1::3])
        assert ovlen.read(path, rows=slice(3, 3))[0].dtype == numpy.float16


@pytest.mark.parametrize("value", [[5, 10, 20], numpy.array([0, 1, 5]), (0, 1), (0, 1, 2, 3),
                                   range(0, 5), "0:1:5", 3])
def test_rows_and_cols_take_only_slices_and_tuples(write_tiff, value):
    path = write_tiff("gray.tif", gradient((8, 8), numpy.uint8))
    for axis in ("rows", "cols"):
        with pytest.raises(TypeError, match=f"{axis} must be a slice, a \\(start, incr, stop\\)"):
            ovlen.read(path, **{axis: value})
    assert ovlen.read(path, rows=None, cols=(0, 2, 7))[0].shape == (8, 4)


@pytest.fixture(name="three_pages")
def fixture_three_pages(tmp_path):
    pages = [gradient((20, 30, 3), numpy.uint8) + i for i in range(3)]
    path = tmp_path / "pages.tif"
    with tifffile.TiffWriter(path) as writer:
        for page in pages:
            writer.write(page, photometric="rgb", compression="zlib")
        writer.write(gradient((21, 30, 3), numpy.uint8), photometric="rgb")
        writer.write(gradient((20, 30, 3), numpy.uint16), photometric="rgb")
    return path, pages


def test_read_pages_stacks_the_selected_pages(three_pages):
    path, pages = three_pages
    stack = ovlen.read_pages(path, pages=[2, 0, 1])
    numpy.testing.assert_array_equal(stack, numpy.stack([pages[2], pages[0], pages[1]]))
    assert stack.flags.c_contiguous
    part = ovlen.read_pages(path, pages=range(3), rows=slice(1, None, 2), cols=(0, 3, 29))
    numpy.testing.assert_array_equal(part, numpy.stack(pages)[:, 1::2, ::3])
    columns = ovlen.read_pages(path, pages=(1, 2), order="F", threads=1)
    numpy.testing.assert_array_equal(columns, numpy.stack(pages[1:]))
    assert all(page.flags.f_contiguous for page in columns)


@pytest.mark.parametrize("pages, error, match", [
    (None, ValueError, r"page 3 of .* is \(21, 30, 3\) uint8, unlike page 0"),
    ([0, 4], ValueError, r"page 4 of .* uint16, unlike page 0"),
    ([1, 9], ovlen.Error, r"^page 9: "),
    ([], ValueError, "no pages selected"),
    ([-1], ValueError, "count from 0"),
    ([1.0], TypeError, "must be an int"),
    (2, TypeError, "sequence of page numbers"),
])
def test_read_pages_refuses_what_does_not_stack(three_pages, pages, error, match):
    path, _ = three_pages
    with pytest.raises(error, match=match):
        ovlen.read_pages(path, pages=pages)
