"""ovlen.levels and ovlen.dask.imread_levels against pyramids tifffile wrote:
SubIFD pyramids and overview pages of several dtypes and planes, a file
without one, SubIFDs and pages that are not levels; each level is the
directory tifffile wrote it in, and reads as tifffile reads it."""

import io

import numpy
import pytest
import tifffile

import ovlen
from reference import Reader, expected_image, gradient

REDUCED, MASK = 1, 4


def halved(data, times, separate=False):
    """data at 1/2**times of its rows and columns (the last two axes of
    separate planes, the first two otherwise)."""
    step = 2 ** times
    return data[..., ::step, ::step] if separate else data[::step, ::step]


def options_of(data, separate=False):
    """tifffile's options for an image of data: tiled, RGB for three
    contiguous samples, separate planes when asked."""
    options = dict(tile=(16, 16), metadata=None)
    if separate:
        options.update(planarconfig="separate", photometric="minisblack")
    elif data.ndim == 3 and data.shape[2] == 3:
        options.update(photometric="rgb")
    else:
        options.update(photometric="minisblack")
    return options


def subifd_pyramid(path, data, count=3, separate=False, pages=2):
    """`pages` pages of data (plus the page number), each with `count`
    reduced SubIFDs written largest first."""
    with tifffile.TiffWriter(path) as writer:
        for page in range(pages):
            image = data + page
            writer.write(image, subifds=count, **options_of(image, separate))
            for k in range(1, count + 1):
                writer.write(halved(image, k, separate), subfiletype=REDUCED,
                             **options_of(image, separate))


def overview_pages(path, data, count=3, separate=False, masks=False):
    """data with `count` reduced pages after it (each after a mask of its
    own when asked), then a page of full resolution with one overview."""
    with tifffile.TiffWriter(path) as writer:
        for k in range(count + 1):
            level = halved(data, k, separate)
            writer.write(level, subfiletype=REDUCED if k else 0, **options_of(data, separate))
            if masks:
                plane = level[0] if separate else (level[..., 0] if level.ndim == 3 else level)
                writer.write(plane > plane.mean(), subfiletype=MASK | (REDUCED if k else 0),
                             photometric="miniswhite", metadata=None)
        writer.write(data, **options_of(data, separate))
        writer.write(halved(data, 1, separate), subfiletype=REDUCED, **options_of(data, separate))


def mixed_subifds(path):
    """One page whose SubIFDs are, in order: a thumbnail that is not a
    reduced image, a quarter, a reduced image of another dtype, a half, a
    reduced image larger than the page, and another quarter (not a level
    after the first)."""
    data = gradient((64, 96), numpy.uint16)
    subifds = [(halved(data, 3), 0), (halved(data, 2), REDUCED),
               (halved(data, 1).astype(numpy.uint8), REDUCED), (halved(data, 1), REDUCED),
               (numpy.tile(data, (2, 1)), REDUCED), (halved(data, 2) + 1, REDUCED)]
    with tifffile.TiffWriter(path) as writer:
        writer.write(data, subifds=len(subifds), **options_of(data))
        for sub, kind in subifds:
            writer.write(sub, subfiletype=kind, **options_of(sub))


def thumbnail_then_overviews(path):
    """A page whose one SubIFD is a thumbnail (not a reduced image), then
    two reduced pages of which the first is of another dtype."""
    data = gradient((64, 96, 3), numpy.uint8)
    with tifffile.TiffWriter(path) as writer:
        writer.write(data, subifds=1, **options_of(data))
        writer.write(halved(data, 3), **options_of(data))
        writer.write(halved(data, 1).astype(numpy.uint16), subfiletype=REDUCED,
                     **options_of(data))
        writer.write(halved(data, 2), subfiletype=REDUCED, **options_of(data))


def plain_pages(path, count):
    data = gradient((40, 48), numpy.int16)
    with tifffile.TiffWriter(path) as writer:
        for page in range(count):
            writer.write(data + page, **options_of(data))


def reduced_first(path):
    """Overview pages whose first page already says it is reduced."""
    data = gradient((64, 80), numpy.float32)
    with tifffile.TiffWriter(path) as writer:
        for k in range(3):
            writer.write(halved(data, k), subfiletype=REDUCED, **options_of(data))


RGB8 = gradient((128, 96, 3), numpy.uint8)
GRAY16 = gradient((96, 160), numpy.uint16)
PLANES32 = gradient((2, 80, 64), numpy.float32)

# file name: (writer, levels arguments, the levels expected: ("page", n) is
# page n of the main chain (from 1), ("subifd", n, j) SubIFD j (from 0) of
# page n).
CASES = {
    "subifds-rgb-uint8": (lambda p: subifd_pyramid(p, RGB8), {},
                          [("page", 1), ("subifd", 1, 0), ("subifd", 1, 1), ("subifd", 1, 2)]),
    "subifds-uint16-second-page": (lambda p: subifd_pyramid(p, GRAY16, count=2), {"index": 2},
                                   [("page", 2), ("subifd", 2, 0), ("subifd", 2, 1)]),
    "subifds-separate-float32": (lambda p: subifd_pyramid(p, PLANES32, count=2, separate=True,
                                                          pages=1), {},
                                 [("page", 1), ("subifd", 1, 0), ("subifd", 1, 1)]),
    "overviews-rgb-uint8": (lambda p: overview_pages(p, RGB8), {},
                            [("page", 1), ("page", 2), ("page", 3), ("page", 4)]),
    "overviews-masks-uint16": (lambda p: overview_pages(p, GRAY16, count=2, masks=True), {},
                               [("page", 1), ("page", 3), ("page", 5)]),
    "overviews-separate-float32": (lambda p: overview_pages(p, PLANES32, count=2,
                                                            separate=True), {},
                                   [("page", 1), ("page", 2), ("page", 3)]),
    # The page after the run: its one overview is its level.
    "overviews-after-the-run": (lambda p: overview_pages(p, RGB8, count=1), {"index": 3},
                                [("page", 3), ("page", 4)]),
    "one-page": (lambda p: plain_pages(p, 1), {}, [("page", 1)]),
    "pages-of-one-size": (lambda p: plain_pages(p, 3), {}, [("page", 1)]),
    "mixed-subifds": (mixed_subifds, {}, [("page", 1), ("subifd", 1, 3), ("subifd", 1, 1)]),
    "thumbnail-then-overviews": (thumbnail_then_overviews, {}, [("page", 1), ("page", 3)]),
    "reduced-first": (reduced_first, {}, [("page", 1), ("page", 2), ("page", 3)]),
    "reduced-page-selected": (reduced_first, {"index": 2}, [("page", 2), ("page", 3)]),
}


def tifffile_pages(path, where):
    """The tifffile pages the expected levels name, opened in `tif`."""
    tif = tifffile.TiffFile(path)
    pages = []
    for kind, page, *sub in where:
        if kind == "page":
            pages.append(tif.pages[page - 1])
        else:
            tif.filehandle.seek(tif.pages[page - 1].subifds[sub[0]])
            pages.append(tifffile.TiffPage(tif, index=0))
    return tif, pages


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    directory = tmp_path_factory.mktemp("levels")

    def write(name):
        path = directory / f"{name}.tif"
        if not path.exists():
            CASES[name][0](path)
        return path

    return write


@pytest.mark.parametrize("name", CASES)
def test_the_levels_are_the_reduced_images_tifffile_wrote(written, name):
    path = written(name)
    _, arguments, where = CASES[name]
    levels = ovlen.levels(path, **arguments)
    tif, pages = tifffile_pages(path, where)
    with tif:
        assert [level.offset for level in levels] == [page.offset for page in pages]
        assert [level.index for level in levels] == [w[1] if w[0] == "page" else None
                                                     for w in where]
        for level, page in zip(levels, pages):
            assert level.info == ovlen.info(path, **level.selection)
            assert (level.shape, level.dtype) == (level.info.shape, level.info.dtype)
            image, _, _ = ovlen.read(path, **level.selection)
            expected = expected_image(page)
            assert (image.shape, image.dtype) == (level.shape, level.dtype) == (
                expected.shape, expected.dtype)
            numpy.testing.assert_array_equal(image, expected)
    shapes = [level.shape[:2] for level in levels]
    assert shapes == sorted(shapes, reverse=True)


def test_a_level_is_a_small_record(corpus):
    level = ovlen.levels(corpus / "libtiff/tiff_with_subifd_chain.tif")[1]
    assert repr(level) == ("Level(shape=(256, 512), dtype=dtype('uint8'), index=None, "
                           "offset=1324)")
    assert level.selection == {"offset": 1324}
    assert "levels" in ovlen.__all__ and "Level" in ovlen.__all__


def test_a_subifd_the_module_refuses_is_not_a_level(corpus):
    # Its one SubIFD lacks ImageLength: describing it alone is refused.
    path = corpus / "pillow/child_ifd_jpeg.tiff"
    with pytest.raises(ovlen.Error):
        ovlen.info(path, offset=ovlen.info(path).subifd_offsets[0])
    assert [level.offset for level in ovlen.levels(path)] == [ovlen.info(path).offset]


@pytest.mark.parametrize("name", ["subifds-rgb-uint8", "overviews-masks-uint16"])
def test_by_offset_the_levels_are_the_same_directories(written, name):
    path = written(name)
    by_index = ovlen.levels(path)
    by_offset = ovlen.levels(path, offset=by_index[0].offset)
    assert [(level.offset, level.info) for level in by_offset] == [
        (level.offset, level.info) for level in by_index]
    assert all(level.index is None for level in by_offset)
    # From a SubIFD, or an overview page, on: itself and the smaller ones.
    assert ovlen.levels(path, offset=by_index[1].offset)[0].info == by_index[1].info
    assert [level.offset for level in ovlen.levels(path, offset=by_index[-1].offset)] == [
        by_index[-1].offset]


@pytest.mark.parametrize("name", ["subifds-uint16-second-page", "overviews-rgb-uint8"])
def test_every_source_gives_the_levels_of_the_file(written, remote, name):
    path = written(name)
    arguments = CASES[name][1]
    expected = ovlen.levels(path, **arguments)
    data = path.read_bytes()
    (remote.root / path.name).write_bytes(data)
    with open(path, "rb") as handle:
        for source in (str(path), data, bytearray(data), numpy.frombuffer(data, numpy.uint8),
                       io.BytesIO(data), Reader(data), handle, remote.url(path.name)):
            assert ovlen.levels(source, **arguments) == expected, type(source)


@pytest.mark.parametrize("name", ["subifds-separate-float32", "overviews-masks-uint16",
                                  "one-page"])
@pytest.mark.parametrize("chunks", [None, (16, 32), "4KiB"])
def test_imread_levels_are_imread_of_each_level(written, name, chunks):
    import dask
    import ovlen.dask

    path = written(name)
    levels = ovlen.levels(path)
    arrays = ovlen.dask.imread_levels(path, chunks=chunks)
    assert len(arrays) == len(levels)
    computed = dask.compute(*arrays)
    for array, image, level in zip(arrays, computed, levels):
        alone = ovlen.dask.imread(path, offset=level.offset, chunks=chunks)
        assert (array.shape, array.dtype, array.chunks) == (alone.shape, alone.dtype,
                                                            alone.chunks)
        assert array.info == level.info
        numpy.testing.assert_array_equal(image, ovlen.read(path, **level.selection)[0])


def test_imread_levels_of_bytes_and_by_index(written):
    import ovlen.dask

    path = written("subifds-uint16-second-page")
    arrays = ovlen.dask.imread_levels(path.read_bytes(), index=2, chunks=(8, 8))
    expected = ovlen.levels(path, index=2)
    assert [array.shape for array in arrays] == [level.shape for level in expected]
    for array, level in zip(arrays, expected):
        # In this process: the array holds the bytes it was made from.
        numpy.testing.assert_array_equal(array.compute(scheduler="threads"),
                                         ovlen.read(path, **level.selection)[0])


@pytest.mark.parametrize("call, error", [
    (lambda p: ovlen.levels(p.parent / "no-such.tif"), FileNotFoundError),
    (lambda p: ovlen.levels(p, index=9), ovlen.Error),
    (lambda p: ovlen.levels(p, index="1"), TypeError),
    (lambda p: ovlen.levels(p, memory_limit=0), ValueError),
])
def test_the_image_is_refused_as_ovlen_info_refuses_it(written, call, error):
    with pytest.raises(error):
        call(written("one-page"))
