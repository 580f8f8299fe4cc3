"""A file named by an http:// or https:// URL reads, describes and stacks
exactly as the same file read from the disk; the server's errors come as
ovlen.Error with the module's identifiers, naming the URL without its query
string; anything that is not a str beginning with a scheme stays a path."""

import pathlib
import warnings

import numpy
import pytest

import ovlen
from reference import SOURCE_FILES, SOURCE_REQUESTS

FILES = SOURCE_FILES
REQUESTS = SOURCE_REQUESTS


def calls(function, *arguments, **options):
    """(result, [(identifier, message), ...]) of one call, or its Error in
    place of the result."""
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        try:
            result = function(*arguments, **options)
        except ovlen.Error as error:
            result = error
    return result, [(w.message.identifier, str(w.message)) for w in record
                    if isinstance(w.message, ovlen.Warning)]


def by_url(remote, corpus, name, function, **options):
    """function's outcome for the file by URL, and for it on the disk with
    the path in its messages named as the URL (libtiff names the file as it
    was opened)."""
    path, url = corpus / name, remote.url("corpus/" + name)
    local, local_warnings = calls(function, path, **options)
    remote_result, remote_warnings = calls(function, url, **options)
    assert remote_warnings == [(i, m.replace(str(path), url)) for i, m in local_warnings]
    return remote_result, local


@pytest.mark.parametrize("request_", REQUESTS, ids=["whole", "slices", "threads_F", "tuple_F"])
@pytest.mark.parametrize("name", FILES)
def test_a_read_by_url_is_the_read_of_the_file(remote, corpus, name, request_):
    (image, colormap, info), local = by_url(remote, corpus, name, ovlen.read, **request_)
    assert image.dtype == local[0].dtype and image.strides == local[0].strides
    numpy.testing.assert_array_equal(image, local[0])
    numpy.testing.assert_array_equal(colormap, local[1])
    numpy.testing.assert_equal(info, local[2])


@pytest.mark.parametrize("name", FILES)
def test_descriptions_and_stacks_by_url_are_the_files(remote, corpus, name):
    info, local_info = by_url(remote, corpus, name, ovlen.info)
    assert info == local_info
    pages, local_pages = by_url(remote, corpus, name, ovlen.pages)
    assert pages == local_pages
    stack, local_stack = by_url(remote, corpus, name, ovlen.read_pages, rows=slice(0, 8))
    if isinstance(local_stack, Exception):  # pages of several shapes
        assert (type(stack), str(stack)) == (type(local_stack), str(local_stack))
    else:
        numpy.testing.assert_array_equal(stack, local_stack)


def test_the_scheme_is_read_in_any_case(remote, corpus):
    url = remote.url("corpus/" + FILES[0])
    shouted = "HTTP" + url[len("http"):]
    numpy.testing.assert_array_equal(ovlen.read(shouted)[0], ovlen.read(corpus / FILES[0])[0])


@pytest.mark.parametrize("faults, identifier", [
    ("status=404", "ZELVAN:ovlen:httpNotFound"),
    ("status=403", "ZELVAN:ovlen:httpForbidden"),
])
@pytest.mark.parametrize("call", [ovlen.read, ovlen.info, ovlen.pages, ovlen.read_pages])
def test_the_servers_refusal_is_an_error_naming_the_url(remote, faults, identifier, call):
    url = remote.url("corpus/" + FILES[0], faults)
    with pytest.raises(ovlen.Error) as error:
        call("http://reader:secret@" + url[len("http://"):] + "?signature=secret#part")
    assert error.value.identifier == identifier
    assert url in error.value.message and "secret" not in error.value.message
    # A missing path is a FileNotFoundError too; a URL the server refuses is not.
    assert not isinstance(error.value, OSError)


def test_what_is_not_a_str_with_a_scheme_is_a_path(remote, corpus):
    url = remote.url("corpus/" + FILES[0])
    for path in (pathlib.Path(url), url.encode(), " " + url, "http:" + url[len("http://"):]):
        with pytest.raises(ovlen.Error) as error:
            ovlen.read(path)
        assert error.value.identifier == "ZELVAN:ovlen:fileOpenWithMessage", path
