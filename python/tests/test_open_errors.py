"""A file that cannot be opened raises an ovlen.Error that is also the
OSError of its errno, so that both kinds of handler catch it."""

import errno
import os
import pickle

import pytest

import ovlen


def missing(tmp_path):
    return tmp_path / "missing.tif"


def under_a_file(tmp_path):
    (tmp_path / "plain").write_bytes(b"not a directory")
    return tmp_path / "plain" / "image.tif"


def unreadable(tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root opens files whatever their mode")
    path = tmp_path / "unreadable.tif"
    path.write_bytes(b"II*\0")
    path.chmod(0)
    return path


def a_directory(tmp_path):
    return tmp_path


# The file, the OSError it is, its errno and the module's identifier.
CASES = [
    (missing, FileNotFoundError, errno.ENOENT, "ZELVAN:ovlen:fileOpenWithMessage"),
    (under_a_file, NotADirectoryError, errno.ENOTDIR, "ZELVAN:ovlen:fileOpenWithMessage"),
    (unreadable, PermissionError, errno.EACCES, "ZELVAN:ovlen:fileOpenWithMessage"),
    (a_directory, IsADirectoryError, errno.EISDIR, "ZELVAN:ovlen:notRegularFile"),
]

CALLS = {
    "read": ovlen.read, "read_region": lambda p: ovlen.read(p, rows=slice(-2, None)),
    "info": ovlen.info, "pages": ovlen.pages, "read_pages": ovlen.read_pages,
}


@pytest.mark.parametrize("make, kind, code, identifier", CASES,
                         ids=[case[0].__name__ for case in CASES])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_an_open_that_fails_is_an_error_and_the_oserror_of_its_errno(tmp_path, make, kind, code,
                                                                     identifier, call):
    path = make(tmp_path)
    with pytest.raises(kind) as raised:
        call(path)
    error = raised.value
    assert isinstance(error, ovlen.Error)
    assert error.identifier == identifier
    assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), str(path))
    # The module's text, unchanged.
    assert str(error) == error.message and os.fspath(path) in error.message
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.identifier, str(copy), copy.errno, copy.filename) == (
        identifier, str(error), code, str(path))


def test_both_handlers_catch_a_missing_file(tmp_path):
    for handler in (ovlen.Error, FileNotFoundError, OSError):
        with pytest.raises(handler):
            ovlen.read(tmp_path / "missing.tif")


def test_other_refusals_are_no_oserror(corpus, tmp_path):
    not_tiff = tmp_path / "not.tif"
    not_tiff.write_bytes(b"this is no TIFF file at all")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path in (not_tiff, fifo):
        with pytest.raises(ovlen.Error) as raised:
            ovlen.read(path)
        assert not isinstance(raised.value, OSError), raised.value
    with pytest.raises(ovlen.Error) as raised:
        ovlen.read(corpus / "libtiff/rgb-3c-8b.tiff", index=99)
    assert not isinstance(raised.value, OSError)

