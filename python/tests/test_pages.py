"""ovlen.pages: the ImageInfo of every page of the main chain, from one call of
the module, equal to ovlen.info page by page; a chain that cannot be followed
stops with a warning."""

import dataclasses
import math
import struct

import numpy
import pytest
import tifffile

import ovlen
from ovlen import _core
from reference import gradient, recorded


def as_alone(page, info):
    """A page of pages() as info() gives it: only the count may differ (the
    chain's length against libtiff's count of the chain)."""
    return dataclasses.replace(page, directories=info.directories)


def compared(info):
    """The attributes ImageInfo compares, with an unknown photometric (NaN,
    never equal to itself) as a text."""
    values = {f.name: getattr(info, f.name) for f in dataclasses.fields(info) if f.compare}
    if math.isnan(values["photometric"]):
        values["photometric"] = "NaN"
    return values


@pytest.fixture
def mixed(tmp_path):
    """Pages of several kinds: strips, tiles, a palette, RGB with alpha and
    a description, one with SubIFDs."""
    path = tmp_path / "mixed.tif"
    palette = numpy.arange(3 * 256, dtype=numpy.uint16).reshape(3, 256) * 80
    with tifffile.TiffWriter(path) as writer:
        writer.write(gradient((20, 30), numpy.uint8), rowsperstrip=6)
        writer.write(gradient((33, 17), numpy.uint16), tile=(16, 16), compression="zlib")
        writer.write(gradient((9, 11), numpy.uint8), photometric="palette", colormap=palette)
        writer.write(gradient((8, 5, 4), numpy.uint8), photometric="rgb",
                     extrasamples=["assocalpha"], description="page four", metadata=None)
        writer.write(gradient((16, 24), numpy.float32), subifds=1)
        writer.write(gradient((8, 12), numpy.float32), subfiletype=1)
        writer.write(gradient((4, 4), numpy.int16), metadata=None)
    return path


def test_pages_are_what_info_says_page_by_page(mixed):
    described = ovlen.pages(mixed)
    with tifffile.TiffFile(mixed) as tif:
        offsets = [page.offset for page in tif.pages]
    assert [page.offset for page in described] == offsets
    assert [page.directories for page in described] == [6] * 6
    for number, page in enumerate(described, start=1):
        alone = ovlen.info(mixed, index=number)
        assert as_alone(page, alone) == alone
        numpy.testing.assert_array_equal(page.colormap, alone.colormap)
        assert page.colormap.dtype == alone.colormap.dtype
        assert ovlen.info(mixed, offset=page.offset) == alone
    assert described[2].colormap.shape == (256, 3)
    assert (described[3].description, described[3].extra_samples) == ("page four", (1,))
    assert len(described[4].subifd_offsets) == 1


def test_pages_asks_the_module_once(mixed, monkeypatch):
    calls = []
    describe = _core.describe

    def counted(*arguments, **options):
        calls.append(options)
        return describe(*arguments, **options)

    monkeypatch.setattr(_core, "describe", counted)
    assert len(ovlen.pages(mixed)) == 6
    assert calls == [dict(chain=True, memory_limit=None)]


def corpus_files(corpus):
    return sorted(str(p.relative_to(corpus)) for p in corpus.rglob("*")
                  if p.is_file() and p.suffix not in (".tsv", ".md"))


def test_pages_of_every_corpus_file_agree_with_info(corpus):
    for name in corpus_files(corpus):
        path = corpus / name
        described, messages = recorded(ovlen.pages, path)
        if isinstance(described, tuple):
            # Refused: by a page info refuses with the same error, after
            # pages it describes.
            number = 1
            while True:
                alone, _ = recorded(ovlen.info, path, index=number)
                if isinstance(alone, tuple):
                    break
                number += 1
            assert alone == described, name
            continue
        cut = [text for identifier, text in messages
               if identifier == "ZELVAN:ovlen:directoryChainCut"]
        assert len(cut) <= 1, name
        for number, page in enumerate(described, start=1):
            alone, _ = recorded(ovlen.info, path, index=number)
            assert compared(as_alone(page, alone)) == compared(alone), (name, number)
            numpy.testing.assert_array_equal(page.colormap, alone.colormap)
        if cut:
            assert cut[0] == (f"The directory after directory {len(described)} of the chain "
                              "cannot be read; the chain ends there."), name


def next_offset_at(path, page):
    """Where the IFD at offset `page` of a little-endian classic TIFF keeps
    the offset of the next."""
    with open(path, "rb") as f:
        f.seek(page)
        (entries,) = struct.unpack("<H", f.read(2))
    return page + 2 + 12 * entries


@pytest.mark.parametrize("damage", ["past-the-end", "loop-to-the-first"])
def test_a_chain_that_cannot_be_followed_stops_with_a_warning(tmp_path, damage):
    path = tmp_path / f"{damage}.tif"
    with tifffile.TiffWriter(path) as writer:
        for i in range(4):
            writer.write(gradient((10, 12), numpy.uint8) + i, metadata=None)
    with tifffile.TiffFile(path) as tif:
        offsets = [page.offset for page in tif.pages]
    target = path.stat().st_size + 4096 if damage == "past-the-end" else offsets[0]
    with open(path, "r+b") as f:
        f.seek(next_offset_at(path, offsets[1]))
        f.write(struct.pack("<I", target))

    with pytest.warns(ovlen.Warning) as record:
        described = ovlen.pages(path)
    assert [page.offset for page in described] == offsets[:2]
    assert [page.directories for page in described] == [2, 2]
    assert [(w.message.identifier, str(w.message), w.filename) for w in record] == [
        ("ZELVAN:ovlen:directoryChainCut",
         "The directory after directory 2 of the chain cannot be read; the chain ends there.",
         __file__)]
    numpy.testing.assert_array_equal(ovlen.read(path, offset=described[1].offset)[0],
                                     gradient((10, 12), numpy.uint8) + 1)


def test_pages_refuses_and_checks_its_argument_as_info_does(tmp_path, corpus):
    missing = recorded(ovlen.pages, tmp_path / "missing.tif")
    assert missing[0][0] == "error"
    assert missing == recorded(ovlen.info, tmp_path / "missing.tif")
    for arguments, exception in [((3,), TypeError), (("a\0b",), ValueError)]:
        with pytest.raises(exception):
            ovlen.pages(*arguments)
    assert ovlen.pages(corpus / "libtiff/rgb-3c-8b.tiff") == [
        ovlen.info(corpus / "libtiff/rgb-3c-8b.tiff")]
