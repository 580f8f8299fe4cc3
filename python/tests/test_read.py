"""ovlen.read against tifffile and libtiff: the corpus, and files written here."""

import math

import numpy
import pytest
import tifffile

import ovlen
from reference import (TIFFFILE_COMPRESSIONS, TIFFFILE_DEPTHS, code, expected_colormap,
                       expected_image, expected_photo, gradient, manifest, rgba_image,
                       uses_rgba_reader, write_jpeg_tiff)

# Directories tifffile and the module read differently because the file is
# damaged, with the number of sample planes that still compare equal.
# separate_planar_extra_samples.tiff: the strip of plane 1 has offset 0 and
# byte count 0. tifffile gives zeros; libtiff fails to read the strip, and
# the module, which does not report failed strips, keeps what its strip
# buffer held (the strip of plane 0).
DAMAGED_PLANES = {"pillow/separate_planar_extra_samples.tiff": 1}


def corpus_directories(colour_converted):
    """The corpus directories for one of the two comparisons."""
    for row in manifest():
        photometric, compression = code(row["photometric"]), code(row["compression"])
        if uses_rgba_reader(photometric, compression) != colour_converted:
            continue
        if colour_converted:
            # Where libtiff's own RGBA reading fails there is no reference.
            if "TIFFReadRGBAImage: ok" not in row["notes"]:
                continue
        elif (compression not in TIFFFILE_COMPRESSIONS
              or code(row["bits_per_sample"]) not in TIFFFILE_DEPTHS):
            continue
        yield pytest.param(row["file"], row["index"], id=f"{row['file']}#{row['index']}")


def assert_same(actual, expected, planes=None):
    if planes is not None:
        actual, expected = actual[..., :planes], expected[..., :planes]
    assert actual.dtype == expected.dtype
    assert actual.shape == expected.shape
    numpy.testing.assert_array_equal(actual, expected)


@pytest.mark.filterwarnings("ignore::ovlen.Warning")
@pytest.mark.parametrize("name, index", corpus_directories(colour_converted=False))
def test_corpus_directory_matches_tifffile(corpus, name, index):
    path = corpus / name
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[index - 1]
        try:
            whole = expected_image(page, whole=True)
            region = expected_image(page, whole=False)[::2, 1::3]
        except Exception as e:  # pylint: disable=broad-except
            pytest.skip(f"tifffile cannot decode it: {type(e).__name__}: {e}")
        colormap, photo = expected_colormap(page), expected_photo(page)

    # A file with a damaged plane reads with that plane's blocks as zeros.
    damaged = "zero" if name in DAMAGED_PLANES else "error"
    image, image_colormap, info = ovlen.read(path, index, damaged=damaged)
    part, _, _ = ovlen.read(path, index, rows=slice(None, None, 2), cols=slice(1, None, 3),
                            damaged=damaged)

    assert_same(image, whole, DAMAGED_PLANES.get(name))
    assert_same(part, region, DAMAGED_PLANES.get(name))
    assert_same(ovlen.read(path, index, order="F", damaged=damaged)[0], whole,
                DAMAGED_PLANES.get(name))
    assert_same(image_colormap, colormap)
    assert info.keys() == {"Photo"}
    assert info["Photo"] == photo or (math.isnan(photo) and math.isnan(info["Photo"]))


@pytest.mark.filterwarnings("ignore::ovlen.Warning")
@pytest.mark.parametrize("name, index", corpus_directories(colour_converted=True))
def test_corpus_colour_converted_directory_matches_libtiff_rgba(corpus, name, index):
    expected = rgba_image(corpus / name, index)
    image, _, _ = ovlen.read(corpus / name, index)
    part, _, _ = ovlen.read(corpus / name, index, rows=slice(1, None, 3), cols=slice(None, None, 2))
    assert_same(image, expected)
    assert_same(part, expected[1::3, ::2])
    assert_same(ovlen.read(corpus / name, index, order="F")[0], expected)


def test_two_sample_colour_converted_image_gives_red_and_green_planes(tmp_path):
    # Grey and alpha: libtiff's RGBA words hold the grey in red, green and
    # blue; the two planes of the result are red and green, not the alpha.
    rows, cols = numpy.mgrid[0:40, 0:56]
    data = numpy.stack([(cols * 4).astype(numpy.uint8), (rows * 6).astype(numpy.uint8)], axis=-1)
    path = tmp_path / "grey-alpha-jpeg.tif"
    write_jpeg_tiff(path, data, photometric=1, extra_samples=(2,))
    rgba = rgba_image(path)

    image, _, info = ovlen.read(path)

    assert_same(image, rgba[..., :2])
    numpy.testing.assert_array_equal(image[..., 1], image[..., 0])
    assert info == {"Photo": 1.0}


# Files written with tifffile: (rows, columns[, samples]) data, or what
# tifffile takes for separate planes and volumes, with the writer's options.
GENERATED = [
    ("uint8-strips", numpy.uint8, (37, 45), dict(rowsperstrip=8)),
    ("int8-strips", numpy.int8, (37, 45), dict(rowsperstrip=5)),
    ("uint16-tiles", numpy.uint16, (37, 45), dict(tile=(16, 16))),
    ("int16-rgb-separate-strips", numpy.int16, (3, 37, 45),
     dict(photometric="rgb", planarconfig="separate", rowsperstrip=7)),
    ("uint32-deflate", numpy.uint32, (37, 45), dict(compression="zlib")),
    ("int32-tiles", numpy.int32, (37, 45), dict(tile=(16, 32))),
    ("float32-rgb-tiles", numpy.float32, (37, 45, 3), dict(photometric="rgb", tile=(16, 16))),
    ("float32-separate-tiles", numpy.float32, (2, 37, 45),
     dict(photometric="minisblack", planarconfig="separate", tile=(16, 16))),
    ("uint64-strips", numpy.uint64, (37, 45), dict(rowsperstrip=10)),
    ("int64-tiles", numpy.int64, (37, 45), dict(tile=(16, 16))),
    ("float64-rgb-separate", numpy.float64, (3, 37, 45),
     dict(photometric="rgb", planarconfig="separate")),
    ("float16", numpy.float16, (37, 45), {}),
    ("float16-rgb-strips", numpy.float16, (37, 45, 3), dict(photometric="rgb", rowsperstrip=4)),
    ("uint8-rgba-tiles", numpy.uint8, (37, 45, 4),
     dict(photometric="rgb", extrasamples=[2], tile=(16, 16))),
    ("uint8-two-samples-separate", numpy.uint8, (2, 37, 45),
     dict(photometric="minisblack", planarconfig="separate", rowsperstrip=9)),
    ("bool-miniswhite", bool, (37, 45), dict(photometric="miniswhite")),
    ("uint8-miniswhite-tiles", numpy.uint8, (37, 45), dict(photometric="miniswhite", tile=(16, 16))),
    ("uint8-miniswhite-two-samples", numpy.uint8, (37, 45, 2),
     dict(photometric="miniswhite", planarconfig="contig")),
    ("uint16-volume", numpy.uint16, (3, 37, 45), dict(photometric="minisblack", tile=(1, 16, 16))),
]


@pytest.mark.filterwarnings("ignore::ovlen.Warning")
@pytest.mark.parametrize("name, dtype, shape, options", GENERATED, ids=[g[0] for g in GENERATED])
def test_generated_file_matches_tifffile(write_tiff, name, dtype, shape, options):
    path = write_tiff(f"{name}.tif", gradient(shape, dtype), **options)
    with tifffile.TiffFile(path) as tif:
        whole = expected_image(tif.pages[0], whole=True)
        region = expected_image(tif.pages[0], whole=False)[3::2, :-4:3]

    for order in ("C", "F"):
        image, _, _ = ovlen.read(path, order=order)
        part, _, _ = ovlen.read(path, rows=slice(3, None, 2), cols=slice(None, -4, 3), order=order)
        assert_same(image, whole)
        assert_same(part, region)


@pytest.mark.parametrize("order, contiguous", [("C", "c_contiguous"), ("F", "f_contiguous")])
@pytest.mark.parametrize("name", ["libtiff/rgb-3c-8b.tiff", "libtiff/quad-tile.jpg.tiff",
                                  "pillow/tiff_adobe_deflate.tif"])
def test_image_takes_over_the_module_storage_in_the_order_asked(corpus, order, contiguous,
                                                                name):
    image, _, _ = ovlen.read(corpus / name, order=order)
    assert getattr(image.flags, contiguous) and image.flags.writeable
    assert not image.flags.owndata and type(image.base).__name__ == "PyCapsule"
    # The host's arrays are all gone: only their storage lives on in NumPy.
    assert ovlen._core.live_host_arrays() == 0  # pylint: disable=protected-access
    assert_same(image, ovlen.read(corpus / name, order="F" if order == "C" else "C")[0])
    view = image[10:20]
    del image
    assert view[0, 0].tolist() == view.copy()[0, 0].tolist()


def test_directories_are_chosen_by_index_or_offset(tmp_path):
    pages = [gradient((20 + 4 * i, 30), numpy.uint16) + i for i in range(3)]
    path = tmp_path / "three-pages.tif"
    with tifffile.TiffWriter(path) as writer:
        for page in pages:
            writer.write(page)
    with tifffile.TiffFile(path) as tif:
        offsets = [page.offset for page in tif.pages]

    for number, (expected, offset) in enumerate(zip(pages, offsets), start=1):
        assert_same(ovlen.read(path, index=number)[0], expected)
        assert_same(ovlen.read(path, offset=offset)[0], expected)
    assert_same(ovlen.read(path)[0], pages[0])
    # The module cuts fractions toward zero, and an offset wins over an index.
    assert_same(ovlen.read(path, index=2.9)[0], pages[1])
    assert_same(ovlen.read(path, index=0, offset=offsets[2])[0], pages[2])


def test_sub_ifds_are_read_by_offset(tmp_path):
    path = tmp_path / "pyramid.tif"
    levels = [gradient((64 >> i, 48 >> i), numpy.uint8) for i in range(3)]
    with tifffile.TiffWriter(path) as writer:
        writer.write(levels[0], subifds=2)
        for level in levels[1:]:
            writer.write(level, subfiletype=1)
    with tifffile.TiffFile(path) as tif:
        sub_offsets = tif.pages[0].subifds

    for level, offset in zip(levels[1:], sub_offsets):
        assert_same(ovlen.read(path, offset=offset, rows=slice(None, None, -1))[0], level[::-1])
    assert_same(ovlen.read(path)[0], levels[0])
