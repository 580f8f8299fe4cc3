"""python -m ovlen FILE prints what the ovlen command's summary prints."""

import subprocess
import sys

import pytest


def run(*arguments, program=(sys.executable, "-m", "ovlen")):
    return subprocess.run([*program, *map(str, arguments)], capture_output=True, text=True,
                          check=False)


# Gray, RGB, palette (a colormap), 1-bit (logical), 16-bit, float64, YCbCr
# through the RGBA conversion, a file with warnings; a missing file and one
# that is no TIFF (errors on stderr, status 1).
FILES = ["libtiff/minisblack-1c-8b.tiff", "libtiff/rgb-3c-16b.tiff", "libtiff/palette-1c-8b.tiff",
         "libtiff/miniswhite-1c-1b.tiff", "libtiff/test_float64_predictor2_le_lzw.tif",
         "libtiff/quad-tile.jpg.tiff", "libtiff/minisblack-2c-8b-alpha.tiff",
         "libtiff/custom_dir_EXIF_GPS.tiff", "missing.tif", "MANIFEST.tsv"]


@pytest.mark.parametrize("name", FILES)
def test_the_summary_is_the_commands(corpus, cli, name):
    ours, theirs = run(corpus / name), run(corpus / name, program=(cli,))
    assert (ours.returncode, ours.stdout, ours.stderr) == (
        theirs.returncode, theirs.stdout, theirs.stderr)
    assert ours.returncode == (1 if name in ("missing.tif", "MANIFEST.tsv") else 0)


def test_a_half_float_image_is_summarised_as_float16(write_tiff):
    import numpy  # pylint: disable=import-outside-toplevel
    path = write_tiff("half.tif", numpy.zeros((3, 5), numpy.float16))
    result = run(path)
    assert (result.returncode, result.stdout.splitlines()[0]) == (0, "image:       3 x 5 float16")


def test_without_a_file_it_prints_its_usage_and_exits_2():
    result = run()
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("usage: python -m ovlen ")
