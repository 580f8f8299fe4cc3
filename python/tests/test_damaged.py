"""Strips and tiles that cannot be decoded: an error naming the block, or,
with damaged="zero", zeros in their place and a warning each."""
import warnings

import numpy
import pytest
import tifffile

import ovlen
import ovlen.dask

DAMAGED = "ZELVAN:ovlen:damagedBlock"
ZEROED = "ZELVAN:ovlen:damagedBlockZeroed"


def damaged_file(path, tiled):
    """A 64 × 64 deflate image (16-row strips or 32 × 32 tiles) whose second
    block holds garbage; the image as written, and that block's rows and
    columns."""
    image = (numpy.arange(64 * 64, dtype=numpy.uint32) % 251 + 1).astype(numpy.uint8)
    image = image.reshape(64, 64)
    layout = dict(tile=(32, 32)) if tiled else dict(rowsperstrip=16)
    tifffile.imwrite(path, image, compression="zlib", **layout)
    with tifffile.TiffFile(path) as tif:
        offset, count = tif.pages[0].dataoffsets[1], tif.pages[0].databytecounts[1]
    data = bytearray(path.read_bytes())
    data[offset + 2:offset + count] = b"\xa5" * (count - 2)
    path.write_bytes(bytes(data))
    block = (slice(0, 32), slice(32, 64)) if tiled else (slice(16, 32), slice(0, 64))
    return image, block


def caught(function, *arguments, **options):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always", ovlen.Warning)
        result = function(*arguments, **options)
    return result, [w.message.identifier for w in record]


@pytest.mark.parametrize("tiled", [False, True], ids=["strips", "tiles"])
@pytest.mark.parametrize("threads", [1, None], ids=["one_thread", "every_cpu"])
@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("region", [{}, dict(rows=slice(8, None, 3), cols=slice(1, None, 2))],
                         ids=["whole", "strided"])
def test_a_damaged_block_fails_the_read_or_reads_as_zeros(tmp_path, tiled, threads, order,
                                                          region):
    path = tmp_path / "damaged.tif"
    image, block = damaged_file(path, tiled)
    with pytest.raises(ovlen.Error) as error:
        ovlen.read(path, threads=threads, order=order, **region)
    assert error.value.identifier == DAMAGED
    assert ("tile 1 (image rows 0 to 31, columns 32 to 63)" if tiled
            else "strip 1 (image rows 16 to 31)") in str(error.value)

    (got, _, _), ids = caught(ovlen.read, path, threads=threads, order=order, damaged="zero",
                              **region)
    assert ids == [ZEROED]
    expected = image.copy()
    expected[block] = 0  # zeros, never another block's samples
    rows, cols = region.get("rows", slice(None)), region.get("cols", slice(None))
    numpy.testing.assert_array_equal(got, expected[rows, cols])


def test_every_host_call_takes_damaged(tmp_path):
    path = tmp_path / "damaged.tif"
    image, block = damaged_file(path, tiled=False)
    expected = image.copy()
    expected[block] = 0
    stack, ids = caught(ovlen.read_pages, path, damaged="zero")
    numpy.testing.assert_array_equal(stack[0], expected)
    assert ids == [ZEROED]
    with pytest.raises(ovlen.Error, match="page 0: The file is damaged"):
        ovlen.read_pages(path)

    lazy = ovlen.dask.imread(path, chunks=(16, 64), damaged="zero")
    got, ids = caught(lazy.compute, scheduler="sync")
    numpy.testing.assert_array_equal(got, expected)
    assert ids == [ZEROED]  # from the one chunk that holds the damaged strip
    with pytest.raises(ovlen.Error) as error:
        ovlen.dask.imread(path, chunks=(16, 64)).compute(scheduler="sync")
    assert error.value.identifier == DAMAGED
    # Only the chunks that need the damaged strip fail.
    numpy.testing.assert_array_equal(ovlen.dask.imread(path, chunks=(16, 64))[32:].compute(),
                                     image[32:])


@pytest.mark.parametrize("function", [ovlen.read, ovlen.read_pages, ovlen.dask.imread])
@pytest.mark.parametrize("value, exception", [("zeros", ValueError), ("", ValueError),
                                              (0, TypeError), (None, TypeError)])
def test_damaged_takes_error_or_zero(tmp_path, function, value, exception):
    path = tmp_path / "image.tif"
    tifffile.imwrite(path, numpy.zeros((4, 4), numpy.uint8))
    with pytest.raises(exception, match="damaged must be"):
        function(path, damaged=value)
