"""The module's errors as ovlen.Error and its warnings as ovlen.Warning."""

import os
import pickle
import subprocess
import sys
import warnings

import numpy
import pytest

import ovlen
from reference import gradient

INF = float("inf")
# The same request with no region, with a slice (whose extent is looked up
# first) and with an empty slice (which reads one pixel).
REGIONS = pytest.mark.parametrize("rows", [None, slice(0, 2), slice(0, 0)],
                                  ids=["whole", "slice", "empty-slice"])


def live_host_arrays():
    return ovlen._core.live_host_arrays()  # pylint: disable=protected-access


@REGIONS
@pytest.mark.parametrize("request_, identifier, message", [
    pytest.param(dict(index=0), "ZELVAN:ovlen:dirIndicesOneBased",
                 "The first image directory is chosen with index 1, not 0.", id="index-0"),
    pytest.param(dict(index=-1), "ZELVAN:ovlen:indexNotInRange",
                 "The directory index must be between 1 and 65536.", id="index-negative"),
    pytest.param(dict(index=2), "ZELVAN:ovlen:invalidDirIndex",
                 "Invalid TIFF image index specified.", id="index-past-the-end"),
    pytest.param(dict(offset=3), "ZELVAN:ovlen:invalidOffset",
                 "Invalid TIFF image offset specified: TIFFFetchDirectory: Sanity check on "
                 "directory count failed, this is probably not a valid IFD offset.", id="offset"),
])
def test_module_errors_are_raised_with_their_identifier_and_text(corpus, rows, request_,
                                                                 identifier, message):
    with pytest.raises(ovlen.Error) as error:
        ovlen.read(corpus / "libtiff/rgb-3c-8b.tiff", rows=rows, **request_)
    assert (error.value.identifier, str(error.value)) == (identifier, message)
    assert live_host_arrays() == 0


@REGIONS
@pytest.mark.parametrize("name", [b"missing.tif", b"missing-%d-\xff.tif"],
                         ids=["plain", "percent-and-undecodable-byte"])
def test_a_missing_file_is_reported_by_the_module(tmp_path, rows, name):
    path = os.path.join(os.fsencode(tmp_path), name)
    with pytest.raises(ovlen.Error) as error:
        ovlen.read(path, rows=rows)
    assert error.value.identifier == "ZELVAN:ovlen:fileOpenWithMessage"
    assert str(error.value) == f"TIFFOpen: {os.fsdecode(path)}: No such file or directory."
    assert live_host_arrays() == 0


def test_region_errors_come_from_the_module(corpus):
    with pytest.raises(ovlen.Error) as error:
        ovlen.read(corpus / "libtiff/rgb-3c-8b.tiff", rows=(151, 1, INF))
    assert error.value.identifier == "ZELVAN:ovlen:regionMinTooLarge"
    assert str(error.value) == (
        "The minimum row in the region (152) exceeds the number of rows in the image (151).")


def test_error_is_an_exception_that_keeps_its_identifier_through_pickling():
    error = ovlen.Error("ZELVAN:ovlen:invalidDirIndex", "Invalid TIFF image index specified.")
    copy = pickle.loads(pickle.dumps(error))
    assert isinstance(copy, Exception)
    assert (copy.identifier, str(copy)) == (error.identifier, str(error))
    assert issubclass(ovlen.Warning, UserWarning)


@pytest.fixture(scope="module")
def warning_files(write_tiff, corpus):
    return {
        "missing-photometric": corpus / "pillow/10ct_32bit_128.tiff",
        "volume": write_tiff("volume.tif", gradient((3, 20, 24), numpy.uint8),
                             photometric="minisblack", tile=(1, 16, 16)),
        "miniswhite-volume": write_tiff("miniswhite-volume.tif",
                                        gradient((5, 20, 24), numpy.uint16),
                                        photometric="miniswhite", tile=(1, 16, 16)),
    }


@REGIONS
@pytest.mark.parametrize("name, expected", [
    pytest.param("missing-photometric", [
        ("ZELVAN:ovlen:missingPhotometricTag",
         "TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag.  The results may be invalid."),
    ], id="missing-photometric"),
    pytest.param("volume", [
        ("ZELVAN:ovlen:zDepthIgnored",
         "Only the first slice will be read from this image with depth 3."),
    ], id="volume"),
    pytest.param("miniswhite-volume", [
        ("ZELVAN:ovlen:notPhotoTransformed", "Images with more than 8 bits/sample will not be "
         "transformed from \"0 is white\" to \"0 is black.\""),
        ("ZELVAN:ovlen:zDepthIgnored",
         "Only the first slice will be read from this image with depth 5."),
    ], id="miniswhite-volume"),
])
def test_module_warnings_are_issued_in_order_at_the_callers_line(warning_files, rows, name,
                                                                 expected):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        ovlen.read(warning_files[name], rows=rows)
    assert [(w.category, w.message.identifier, str(w.message)) for w in record] == [
        (ovlen.Warning, identifier, text) for identifier, text in expected]
    assert {w.filename for w in record} == {__file__}


# A slice beside the refused tuple: the image is described first, and the
# description refuses the tuple.
@pytest.mark.parametrize("cols", [None, slice(None, None, 2)], ids=["tuple", "tuple-and-slice"])
def test_warnings_are_issued_before_the_error(warning_files, cols):
    path = warning_files["missing-photometric"]
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        with pytest.raises(ovlen.Error) as error:
            ovlen.read(path, rows=(500, 1, INF), cols=cols)
    assert error.value.identifier == "ZELVAN:ovlen:regionMinTooLarge"
    assert [(w.message.identifier, w.filename) for w in record] == [
        ("ZELVAN:ovlen:missingPhotometricTag", __file__)]

    with warnings.catch_warnings():
        warnings.simplefilter("error", ovlen.Warning)
        with pytest.raises(ovlen.Warning) as warning:
            ovlen.read(path, rows=(500, 1, INF), cols=cols)
    assert warning.value.identifier == "ZELVAN:ovlen:missingPhotometricTag"
    assert live_host_arrays() == 0


def run_python(*arguments, code):
    return subprocess.run([sys.executable, *arguments, "-c", code], capture_output=True, text=True,
                          check=False, timeout=60)


@pytest.mark.parametrize("option, fails", [("error", True), ("ignore", False)])
def test_warnings_follow_the_interpreters_warning_options(warning_files, option, fails):
    path = warning_files["missing-photometric"]
    result = run_python("-W", f"{option}::UserWarning",
                        code=f"import ovlen; ovlen.read({str(path)!r})")
    assert (result.returncode != 0) == fails
    if fails:
        assert ("ovlen.Warning: TIFF file is missing the required TIFFTAG_PHOTOMETRIC tag."
                in result.stderr)
    else:
        assert result.stderr == ""


def test_nothing_is_printed_by_the_host_or_libtiff(tmp_path, warning_files):
    # A fresh interpreter: libtiff's own handlers, which print, are still
    # installed until the module's first call.
    code = f"""
import warnings, ovlen
warnings.simplefilter("ignore")
for rows in (slice(0, 2), None):
    try:
        ovlen.read({str(tmp_path / 'missing.tif')!r}, rows=rows)
    except ovlen.Error:
        pass
ovlen.read({str(warning_files['missing-photometric'])!r}, rows=slice(None, None, 2))
"""
    result = run_python(code=code)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
