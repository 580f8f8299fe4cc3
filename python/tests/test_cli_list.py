"""ovlen --list against tifffile and ovlen.info: every directory of the main
chain with its SubIFDs, as text lines and as JSON Lines whose keys are the
names of ovlen.info's attributes."""

import dataclasses
import json
import math
import subprocess

import numpy
import pytest
import tifffile

import ovlen
from reference import gradient
from test_levels import CASES

ORIENTATION = 274


def run(cli, *arguments):
    return subprocess.run([cli, *map(str, arguments)], capture_output=True, check=False)


@pytest.fixture(scope="module")
def pyramid(tmp_path_factory):
    """Two pages of three levels (two SubIFDs each), written by tifffile with
    an Orientation, descriptions, resolutions and an alpha sample."""
    path = tmp_path_factory.mktemp("list") / "pyramid.tif"
    with tifffile.TiffWriter(path) as writer:
        for page in range(2):
            levels = [gradient((40 >> k, 64 >> k, 4), numpy.uint8) + page for k in range(3)]
            writer.write(levels[0], photometric="rgb", extrasamples=["unassalpha"],
                         subifds=2, tile=(16, 16), metadata=None,
                         description=f"page {page + 1}\nof two", software="ovlen tests",
                         datetime="2024:02:29 23:59:58", resolution=(300, 150),
                         resolutionunit="CENTIMETER",
                         extratags=[(ORIENTATION, "H", 1, 6 + page, True)])
            for level in levels[1:]:
                writer.write(level, photometric="rgb", extrasamples=["unassalpha"],
                             subfiletype=1, metadata=None)
        writer.write(gradient((7, 9), numpy.float32), metadata=None, rowsperstrip=3)
    return path


def json_value(value):
    """An ImageInfo attribute as the listing writes it."""
    if isinstance(value, numpy.dtype):
        return str(value)
    if isinstance(value, tuple):
        return [json_value(v) for v in value]
    if isinstance(value, float) and math.isnan(value):
        return None
    return value


def expected_object(path, info, levels):
    """The listing's object of a directory: its ovlen.info, and where it is
    a resolution level of another directory (levels: offset -> (level,
    offset of the image)), which one."""
    fields = {f.name: json_value(getattr(info, f.name)) for f in dataclasses.fields(info)
              if f.name not in ("colormap", "directories")}
    if info.offset in levels:
        fields["level"], fields["level_of"] = levels[info.offset]
    fields["subifds"] = [expected_object(path, ovlen.info(path, offset=offset), levels)
                         for offset in info.subifd_offsets]
    return fields


def test_json_lines_are_ovlen_info_of_every_directory_and_subifd(cli, pyramid):
    result = run(cli, "--list", "--json", pyramid)
    assert (result.returncode, result.stderr) == (0, b"")
    objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
    levels = {level.offset: (k, page.offset) for page in ovlen.pages(pyramid)
              for k, level in enumerate(ovlen.levels(pyramid, offset=page.offset)[1:], start=1)}
    assert len(levels) == 4
    assert objects == [expected_object(pyramid, info, levels) for info in ovlen.pages(pyramid)]

    with tifffile.TiffFile(pyramid) as tif:
        assert [o["offset"] for o in objects] == [page.offset for page in tif.pages]
        for listed, page in zip(objects, tif.pages):
            assert [s["offset"] for s in listed["subifds"]] == list(page.subifds or ())
            assert listed["subifd_offsets"] == list(page.subifds or ())
            assert (listed["rows"], listed["columns"]) == page.shape[:2]
            assert listed["description"] == page.description
            assert listed["orientation"] == (page.tags[ORIENTATION].value
                                             if ORIENTATION in page.tags else 1)
        first = objects[0]
        assert (first["orientation"], first["software"], first["datetime"]) == (
            6, "ovlen tests", "2024:02:29 23:59:58")
        assert (first["x_resolution"], first["y_resolution"], first["resolution_unit"]) == (
            300, 150, 3)
        assert first["extra_samples"] == [2] and first["tile_shape"] == [16, 16]
        assert [s["columns"] for s in first["subifds"]] == [32, 16]
        assert objects[1]["orientation"] == 7
        assert objects[2]["subifds"] == [] and objects[2]["dtype"] == "float32"


def test_text_lists_each_directory_on_a_line_and_its_subifds_indented(cli, pyramid):
    result = run(cli, "--list", pyramid)
    assert (result.returncode, result.stderr) == (0, b"")
    lines = result.stdout.decode().splitlines()
    with tifffile.TiffFile(pyramid) as tif:
        expected = []
        for number, page in enumerate(tif.pages, start=1):
            expected.append(f"Directory {number} at offset {page.offset}: ")
            expected += [f"  SubIFD {k} at offset {offset}: "
                         for k, offset in enumerate(page.subifds or (), start=1)]
    assert [line[:len(start)] for line, start in zip(lines, expected)] == expected
    assert len(lines) == len(expected)
    assert lines[0].endswith(", tiles of 16 x 16, planar 1 (contig), orientation 6, "
                             'description "page 1..."')
    assert "4 samples of 8 bits (uint)" in lines[0]
    assert lines[-1].endswith("7 rows x 9 columns, 1 sample of 32 bits (float), compression 1 "
                              "(none), photometric 1 (MinIsBlack), strips of 3 rows, planar 1 "
                              "(contig), orientation 1")


def test_a_usage_error_is_one_line_and_a_pointer_to_help(cli, pyramid):
    result = run(cli, "--list", pyramid, "--png", "x.png")
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode().splitlines() == [
        "ovlen: --list reads no image: --png cannot go with it",
        "Try 'ovlen --help' for more information."]


def listed_levels(objects):
    """offset -> (level, level_of) of every directory the JSON listing marks
    as a level, SubIFDs included."""
    marks = {}
    for listed in objects:
        if "level" in listed:
            marks[listed["offset"]] = (listed["level"], listed["level_of"])
        marks.update(listed_levels(listed.get("subifds", [])))
    return marks


@pytest.mark.parametrize("name", CASES)
def test_the_listing_marks_the_levels_ovlen_levels_lists(cli, tmp_path, name):
    """Each image's levels in the listing are ovlen.levels of it, level 1
    the largest; an image the listing does not mark as a level has no levels
    the listing leaves out."""
    path = tmp_path / f"{name}.tif"
    CASES[name][0](path)
    result = run(cli, "--list", "--json", path)
    assert (result.returncode, result.stderr) == (0, b"")
    marks = listed_levels([json.loads(line) for line in result.stdout.decode().splitlines()])
    expected = {}
    for number, page in enumerate(ovlen.pages(path), start=1):
        if page.offset not in marks:
            for k, level in enumerate(ovlen.levels(path, index=number)[1:], start=1):
                expected[level.offset] = (k, page.offset)
    assert marks == expected
    text = run(cli, "--list", path).stdout.decode()
    assert text.count(": level ") == len(marks)
