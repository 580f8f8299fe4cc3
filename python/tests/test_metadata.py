"""ovlen.info's metadata: where a directory and its SubIFDs lie, Orientation,
the texts, the resolution and ExtraSamples, checked against what tifffile
wrote and what it reads back."""

import math
import warnings

import numpy
import pytest
import tifffile

import ovlen
from reference import gradient

ORIENTATION = 274


def raw_text(handle, page, code):
    """The bytes of an ASCII tag up to its first NUL, decoded as ovlen
    decodes them; "" without the tag. Read from the file, since tifffile
    strips and decodes its own way."""
    tag = page.tags.get(code)
    if tag is None:
        return ""
    handle.seek(tag.valueoffset)
    return handle.read(tag.count).split(b"\0")[0].decode("utf-8", "replace")


def resolution(page, code):
    tag = page.tags.get(code)
    if tag is None:
        return None
    numerator, denominator = tag.value
    return numerator / denominator if denominator else math.inf


def integers(value):
    if value is None:
        return ()
    return tuple(int(v) for v in (value if isinstance(value, tuple) else (value,)))


def expected_metadata(handle, page):
    """What ovlen.info should say of a tifffile page, from its tags."""
    return dict(
        offset=page.offset,
        subifd_offsets=tuple(page.subifds or ()),
        subfile_type=int(page.tags[254].value) if 254 in page.tags else 0,
        orientation=int(page.tags[ORIENTATION].value) if ORIENTATION in page.tags else 1,
        description=raw_text(handle, page, 270),
        software=raw_text(handle, page, 305),
        datetime=raw_text(handle, page, 306),
        x_resolution=resolution(page, 282),
        y_resolution=resolution(page, 283),
        resolution_unit=int(page.tags[296].value) if 296 in page.tags else 2,
        extra_samples=integers(page.tags[338].value if 338 in page.tags else None),
    )


def metadata_of(info, keys):
    return {key: getattr(info, key) for key in keys}


def assert_same_metadata(described, expected, where=""):
    got = metadata_of(described, expected)
    for key in ("x_resolution", "y_resolution"):
        # libtiff holds rationals as float32.
        if expected[key] is not None and got[key] is not None:
            assert got[key] == pytest.approx(expected[key], rel=1e-6), (where, key)
            got[key] = expected[key]
    assert got == expected, where


def pages_and_subifds(tif):
    """Every page of the main chain, and the SubIFDs tifffile reads under it."""
    for page in list(tif.pages):
        yield page
        for offset in page.subifds or ():
            tif.filehandle.seek(offset)
            try:
                yield tifffile.TiffPage(tif, index=0)
            except Exception:  # pylint: disable=broad-except
                continue  # tifffile cannot read it either


RGB = gradient((9, 11, 3), numpy.uint8)
RGBA = gradient((9, 11, 4), numpy.uint8)


# tifffile always writes a resolution (1 per no unit when not told): files
# without one are the corpus's, below, and the C++ tests'.
@pytest.mark.parametrize("data, options, expected", [
    (RGB, dict(metadata=None),
     dict(orientation=1, description="", datetime="", extra_samples=(), subifd_offsets=(),
          subfile_type=0)),
    (RGBA, dict(metadata=None, extratags=[(ORIENTATION, "H", 1, 6, True)],
          description="page one\nof two", software="a scanner 1.2",
          datetime="2024:02:29 23:59:58", resolution=(300, 150.5),
          resolutionunit="CENTIMETER", extrasamples=["unassalpha"]),
     dict(orientation=6, description="page one\nof two", software="a scanner 1.2",
          datetime="2024:02:29 23:59:58", x_resolution=300.0, y_resolution=150.5,
          resolution_unit=3, extra_samples=(2,))),
    (RGBA, dict(metadata=None, resolution=(72, 72), resolutionunit="INCH",
          extrasamples=["assocalpha"]),
     dict(x_resolution=72.0, resolution_unit=2, extra_samples=(1,))),
    (RGB, dict(metadata=None, description=b"caf\xc3\xa9 caf\xe9 \xff"),
     dict(description="café caf\ufffd \ufffd")),
], ids=["defaults", "every-tag", "inch-associated-alpha", "non-utf8-description"])
def test_info_reports_the_tags_tifffile_wrote(write_tiff, data, options, expected):
    path = write_tiff("tags.tif", data, photometric="rgb", **options)
    described = ovlen.info(path)
    assert metadata_of(described, expected) == expected
    with tifffile.TiffFile(path) as tif, open(path, "rb") as handle:
        assert_same_metadata(described, expected_metadata(handle, tif.pages[0]))
    # The text prints and encodes, whatever bytes the file held.
    described.description.encode("utf-8")
    # The read is the stored image, whatever the Orientation says.
    numpy.testing.assert_array_equal(ovlen.read(path)[0], data)


def test_subifd_offsets_lead_to_the_subifds(tmp_path):
    path = tmp_path / "pyramid.tif"
    levels = [gradient((32 >> k, 48 >> k), numpy.uint16) for k in range(3)]
    with tifffile.TiffWriter(path) as writer:
        for page in range(2):
            writer.write(levels[0] + page, subifds=2, metadata=None,
                         description=f"page {page + 1}")
            for level in levels[1:]:
                writer.write(level + page, subfiletype=1, metadata=None)
    with tifffile.TiffFile(path) as tif:
        expected = [(page.offset, tuple(page.subifds)) for page in tif.pages]
    assert len(expected) == 2
    for number, (offset, subifds) in enumerate(expected, start=1):
        described = ovlen.info(path, index=number)
        assert (described.offset, described.subifd_offsets) == (offset, subifds)
        assert described.description == f"page {number}"
        assert ovlen.info(path, offset=offset) == described
        for level, subifd in zip(levels[1:], subifds):
            sub = ovlen.info(path, offset=subifd)
            assert (sub.offset, sub.shape, sub.subifd_offsets, sub.subfile_type) == (
                subifd, level.shape, (), 1)
            numpy.testing.assert_array_equal(ovlen.read(path, offset=subifd)[0],
                                             level + (number - 1))


# How python/README.md says to show an image of each Orientation.
SHOWN = {
    1: lambda image: image,
    2: lambda image: image[:, ::-1],
    3: lambda image: numpy.rot90(image, 2),
    4: lambda image: image[::-1],
    5: lambda image: numpy.swapaxes(image, 0, 1),
    6: lambda image: numpy.rot90(image, -1),
    7: lambda image: numpy.swapaxes(image[::-1, ::-1], 0, 1),
    8: lambda image: numpy.rot90(image, 1),
}


def test_the_readmes_orientation_table_shows_the_corpus_pictures_alike(corpus):
    """The corpus holds one picture stored in each of the eight orientations
    (drawn anew for each, so a few pixels differ). The README's call for a
    file's orientation shows it as orientation 1 stores it, and the call of
    no other orientation does."""
    shown = {}
    for orientation in range(1, 9):
        path = corpus / f"pillow/g4_orientation_{orientation}.tif"
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ovlen.Warning)
            assert ovlen.info(path).orientation == orientation
            image, _, _ = ovlen.read(path)
        shown[orientation] = {other: show(image) for other, show in SHOWN.items()}
    upright = shown[1][1]
    for orientation, candidates in shown.items():
        for other, candidate in candidates.items():
            differing = (candidate != upright).mean() if candidate.shape == upright.shape else 1
            if other == orientation:
                assert differing < 0.01, orientation
            else:
                assert differing > 0.05, (orientation, other)


def corpus_files(corpus):
    return sorted(p for p in corpus.rglob("*") if p.is_file() and p.suffix not in (".tsv", ".md"))


def test_info_metadata_agrees_with_tifffile_on_the_corpus(corpus):
    compared = 0
    for path in corpus_files(corpus):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                tif = tifffile.TiffFile(path)
            except Exception:  # pylint: disable=broad-except
                continue  # not a file tifffile reads
            with tif, open(path, "rb") as handle:
                try:
                    pages = list(pages_and_subifds(tif))
                except Exception:  # pylint: disable=broad-except
                    continue
                for page in pages:
                    try:
                        described = ovlen.info(path, offset=page.offset)
                    except ovlen.Error:
                        continue  # refused by the module, as a read would be
                    assert_same_metadata(described, expected_metadata(handle, page),
                                         f"{path} at {page.offset}")
                    compared += 1
    assert compared > 50
