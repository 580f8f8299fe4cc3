"""ovlen.info: what a read returns, told without reading pixels."""

import math
import warnings

import numpy
import pytest
import tifffile

import ovlen
from reference import CORPUS, gradient, recorded

INF = float("inf")


def corpus_files():
    if not CORPUS.is_dir():
        return []
    return sorted(str(p.relative_to(CORPUS)) for p in CORPUS.rglob("*")
                  if p.is_file() and p.suffix not in (".tsv", ".md"))


def same_photometric(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("name", corpus_files())
def test_info_agrees_with_the_read_of_every_corpus_directory(corpus, name):
    path = corpus / name
    index, directories = 1, 1
    while index <= directories:
        read, read_warnings = recorded(ovlen.read, path, index)
        if isinstance(read[0], str) and read[1] == "ZELVAN:ovlen:damagedBlock":
            # What the description says is the image read with its damaged
            # blocks as zeros; their warnings are the read's alone.
            read, read_warnings = recorded(ovlen.read, path, index, damaged="zero")
            read_warnings = [w for w in read_warnings
                             if w[0] != "ZELVAN:ovlen:damagedBlockZeroed"]
        described, described_warnings = recorded(ovlen.info, path, index)
        failed = isinstance(read[0], str)
        if failed and (read[1].startswith("host:") or read[1] == "ovlen:resultTooLarge"):
            index += 1
            continue  # the host (or its guard), not the module, refused it
        assert described_warnings == read_warnings
        if failed:
            assert described == read
        else:
            image, colormap, facts = read
            assert (described.shape, described.dtype) == (image.shape, image.dtype)
            assert same_photometric(described.photometric, facts["Photo"])
            assert described.colormap.dtype == colormap.dtype
            numpy.testing.assert_array_equal(described.colormap, colormap)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ovlen.Warning)
                part, _, _ = ovlen.read(path, index, rows=(0, 2, INF), damaged="zero")
            assert part.dtype == described.region_dtype
            directories = described.directories
        index += 1


@pytest.mark.parametrize("data, options, expected", [
    (gradient((37, 45), numpy.uint16), dict(rowsperstrip=5),
     dict(shape=(37, 45), tiled=False, rows_per_strip=5, tile_shape=None, planar_config=1,
          route="wholeStrippedSingle")),
    (gradient((37, 45), numpy.uint16), {},
     dict(shape=(37, 45), tiled=False, rows_per_strip=37, tile_shape=None)),
    (gradient((37, 45, 3), numpy.float32), dict(photometric="rgb", tile=(16, 32)),
     dict(shape=(37, 45, 3), tiled=True, rows_per_strip=None, tile_shape=(16, 32),
          dtype=numpy.float32, samples_per_pixel=3, bits_per_sample=32,
          route="wholeTiledContig")),
    (gradient((3, 37, 45), numpy.float16), dict(photometric="rgb", planarconfig="separate"),
     dict(shape=(37, 45, 3), planar_config=2, dtype=numpy.float16, region_dtype=numpy.float16,
          sample_format=3, route="wholeStrippedMulti")),
    (gradient((37, 45), bool), dict(photometric="miniswhite", rowsperstrip=8),
     dict(shape=(37, 45), dtype=bool, photometric=0.0, rows_per_strip=8, bits_per_sample=1)),
    (gradient((37, 45, 3), numpy.uint16), dict(photometric="rgb", tile=(16, 16)),
     dict(shape=(37, 45, 3), tiled=True, route="tiledContig", colour_converted=False)),
    (gradient((2, 37, 45), numpy.uint8),
     dict(photometric="minisblack", planarconfig="separate", tile=(16, 16)),
     dict(shape=(37, 45, 2), planar_config=2, route="tiledSeparate")),
    (gradient((37, 45), numpy.float64), dict(rowsperstrip=8),
     dict(shape=(37, 45), dtype=numpy.float64, route="strippedContig")),
], ids=["strips", "one-strip", "tiles", "separate-float16", "bilevel", "tiles-uint16",
        "separate-tiles", "float64-strips"])
def test_info_tells_how_the_image_is_stored(write_tiff, data, options, expected):
    path = write_tiff("stored.tif", data, **options)
    described = ovlen.info(path)
    assert {key: getattr(described, key) for key in expected} == expected
    assert described.directories == 1 and described.colormap.shape == (0, 0)
    assert (described.shape, described.dtype) == (ovlen.read(path)[0].shape,
                                                   ovlen.read(path)[0].dtype)


@pytest.mark.parametrize("name, route", [
    ("libtiff/quad-tile.jpg.tiff", "rgbaTiled"),
    ("pillow/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", "rgbaStripped"),
])
def test_colour_converted_images_are_routed_to_the_rgba_conversion(corpus, name, route):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ovlen.Warning)
        described = ovlen.info(corpus / name)
        image, _, _ = ovlen.read(corpus / name)
    assert (described.route, described.colour_converted) == (route, True)
    assert image.dtype == numpy.uint8 and image.shape[2] in (3, 4)


def test_info_selects_directories_as_a_read_does(tmp_path):
    path = tmp_path / "pages.tif"
    with tifffile.TiffWriter(path) as writer:
        for i in range(3):
            writer.write(gradient((20 + 4 * i, 30), numpy.uint8))
    with tifffile.TiffFile(path) as tif:
        offsets = [page.offset for page in tif.pages]
    for number, offset in enumerate(offsets, start=1):
        assert ovlen.info(path, index=number).rows == 16 + 4 * number
        assert ovlen.info(path, offset=offset) == ovlen.info(path, index=number)
        assert ovlen.info(path, index=number).directories == 3


@pytest.mark.parametrize("missing, arguments", [
    (True, {}), (False, dict(index=0)), (False, dict(index=2)), (False, dict(offset=3))],
    ids=["missing-file", "index-0", "index-past-the-end", "offset"])
def test_info_refuses_what_a_read_refuses(corpus, tmp_path, missing, arguments):
    path = tmp_path / "missing.tif" if missing else corpus / "libtiff/rgb-3c-8b.tiff"
    described = recorded(ovlen.info, path, **arguments)
    assert described[0][0] == "error"
    assert described == recorded(ovlen.read, path, **arguments)


@pytest.mark.parametrize("arguments, exception", [
    (dict(index="1"), TypeError), (dict(path=3), TypeError), (dict(path="a\0b"), ValueError)],
    ids=repr)
def test_info_checks_its_arguments_as_read_does(corpus, arguments, exception):
    arguments = dict(arguments)
    path = arguments.pop("path", corpus / "libtiff/rgb-3c-8b.tiff")
    with pytest.raises(exception):
        ovlen.info(path, **arguments)
