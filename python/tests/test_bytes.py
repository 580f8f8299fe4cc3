"""A file given by a binary file object (a real file, read through its
descriptor; an io.BytesIO; anything with readinto and seek), or by its bytes (bytes that begin as a TIFF file does, a
bytearray, memoryview, mmap or uint8 NumPy array) reads, describes and
stacks exactly as the same file read from the disk; bytes that do not begin
so stay a path, as before."""

import io
import mmap
import warnings

import numpy
import pytest

import ovlen
from reference import SOURCE_FILES, SOURCE_REQUESTS, Reader

FILES = SOURCE_FILES
REQUESTS = SOURCE_REQUESTS

SOURCES = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": memoryview,
    "uint8_array": lambda data: numpy.frombuffer(data, numpy.uint8),
    "uint8_array_2d": lambda data: numpy.frombuffer(data, numpy.uint8).reshape(1, -1),
}


def calls(function, *arguments, **options):
    """(result, [identifier, ...] of its warnings) of one call, or its
    Error's identifier in place of the result. (libtiff's texts name the
    file: its path, or "(bytes in memory)".)"""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        try:
            result = function(*arguments, **options)
        except ovlen.Error as error:
            result = error.identifier
    return result, [w.message.identifier for w in record if isinstance(w.message, ovlen.Warning)]


def same(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, numpy.ndarray):
        return (isinstance(b, numpy.ndarray) and a.dtype == b.dtype and a.shape == b.shape
                and a.strides == b.strides and numpy.array_equal(a, b))
    return a == b


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("name", FILES)
def test_bytes_read_as_the_file(corpus, name, source):
    path = str(corpus / name)
    with open(path, "rb") as f:
        data = f.read()
    given = SOURCES[source](data)
    for options in REQUESTS:
        local, local_warnings = calls(ovlen.read, path, **options)
        got, got_warnings = calls(ovlen.read, given, **options)
        assert same(got, local), options
        assert got_warnings == local_warnings
    assert ovlen.info(given) == ovlen.info(path)
    assert ovlen.pages(given) == ovlen.pages(path)
    assert same(ovlen.read_pages(given), ovlen.read_pages(path))


def test_a_mapped_file_reads_in_place(corpus):
    path = str(corpus / FILES[1])
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert same(ovlen.read(mapped), ovlen.read(path))


@pytest.mark.parametrize("given, error", [
    (lambda data: numpy.frombuffer(data, numpy.uint8)[::2], ValueError),  # not contiguous
    (lambda data: numpy.frombuffer(data[:len(data) // 2 * 2], numpy.uint16), TypeError),
])
def test_bytes_that_cannot_be_read_in_place_are_refused(corpus, given, error):
    with open(corpus / FILES[0], "rb") as f:
        data = f.read()
    with pytest.raises(error):
        ovlen.read(given(data))


def test_bytes_that_are_no_tiff_file_fail_as_such_a_file_does(corpus):
    with open(corpus / FILES[0], "rb") as f:
        header = f.read(8)
    with pytest.raises(ovlen.Error) as raised:
        ovlen.read(bytearray(header))
    assert "(bytes in memory)" in str(raised.value)
    # bytes that do not begin as a TIFF file are a path, as they were
    with pytest.raises(ovlen.Error) as raised:
        ovlen.read(b"/no/such/file.tif")
    assert "/no/such/file.tif" in str(raised.value)


@pytest.mark.parametrize("name", FILES)
def test_file_objects_read_as_the_file(corpus, name):
    path = str(corpus / name)
    with open(path, "rb") as f:
        data = f.read()
    expected = ovlen.read(path)
    with open(path, "rb") as f:
        f.seek(3)
        assert same(ovlen.read(f), expected)
        assert f.tell() == 3  # read through the descriptor: the position is the caller's
        assert ovlen.info(f) == ovlen.info(path)
    for given in (io.BytesIO(data), Reader(data)):
        assert same(ovlen.read(given), expected)
        assert same(ovlen.read_pages(given), ovlen.read_pages(path))
    with open(path) as text, pytest.raises(TypeError):
        ovlen.read(text)
