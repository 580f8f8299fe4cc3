"""ovlen.dask over URLs: arrays of files served by the tests' web server
compute, on the threaded scheduler and on a cluster of `dask scheduler` and
`dask worker` processes, to what the same files read from the disk give;
their graphs hold nothing that does not pickle; each chunk fetches its own
ranges where it runs, and the server's errors reach the client."""

import pickle

import numpy
import pytest
import tifffile

import ovlen
from reference import gradient

dask = pytest.importorskip("dask")
pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")
import ovlen.dask  # noqa: E402  pylint: disable=wrong-import-position

pytestmark = [
    pytest.mark.filterwarnings("ignore::ovlen.Warning"),
    pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler"),
]

# Served files of a few layouts, written with tifffile's options.
SERVED = {
    "uint8-strips": (numpy.uint8, (45, 38), dict(rowsperstrip=4)),
    "uint16-deflate-tiles": (numpy.uint16, (45, 38), dict(tile=(16, 16), compression="zlib")),
    "rgb-separate-strips": (numpy.uint8, (3, 45, 38),
                            dict(photometric="rgb", planarconfig="separate", rowsperstrip=7)),
}
CORPUS_FILE = "libtiff/quad-tile.jpg.tiff"

REGIONS = [
    (None, None),
    (slice(None, None, 4), None),
    (slice(3, None, 2), slice(None, None, -3)),
    ((2.9, 3, float("inf")), (1, 5, 30)),
]


@pytest.fixture(scope="module")
def served(remote):
    """{name: (url, local path)} of every file served for these tests."""
    files = {}
    for name, (dtype, shape, options) in SERVED.items():
        path = remote.root / f"dask-{name}.tif"
        tifffile.imwrite(path, gradient(shape, dtype), **options)
        files[name] = (remote.url(path.name), path)
    files[CORPUS_FILE] = (remote.url("corpus/" + CORPUS_FILE), remote.root / "corpus" / CORPUS_FILE)
    return files


def chunks_of(shape):
    """Odd chunks of about a fifth of each axis: edges inside strips and tiles."""
    return tuple(max(n // 5, 1) | 1 for n in shape[:2])


@pytest.mark.parametrize("rows, cols", REGIONS, ids=repr)
@pytest.mark.parametrize("name", list(SERVED) + [CORPUS_FILE])
def test_an_array_of_a_url_computes_to_the_files_read(served, name, rows, cols):
    url, path = served[name]
    expected, _, _ = ovlen.read(path, rows=rows, cols=cols)
    array = ovlen.dask.imread(url, rows=rows, cols=cols, chunks=chunks_of(expected.shape))
    assert (array.shape, array.dtype) == (expected.shape, expected.dtype)
    assert array.info == ovlen.info(path)
    numpy.testing.assert_array_equal(array.compute(scheduler="threads", num_workers=4), expected)


def test_a_stack_of_urls_and_its_graph(served):
    """A list of URLs stacks as the files do; a URL with a query string is
    no glob pattern; the graph pickles and names each array by its URL and
    arguments alone."""
    url, path = served["uint16-deflate-tiles"]
    urls = [url, url + "?signature=abc"]
    stack = ovlen.dask.imread(urls, rows=slice(1, None, 2), chunks=(7, 10))
    expected = numpy.stack([ovlen.read(path, rows=slice(1, None, 2))[0]] * 2)
    numpy.testing.assert_array_equal(stack.compute(scheduler="threads"), expected)
    assert stack.paths == urls

    graph = dict(stack.__dask_graph__())
    for dump in (pickle.dumps, cloudpickle.dumps):
        assert pickle.loads(dump(graph)).keys() == graph.keys()
    alone = ovlen.dask.imread(urls[1])
    assert alone.name == ovlen.dask.imread(urls[1]).name != ovlen.dask.imread(urls[0]).name
    assert ovlen.dask.imread(served["uint8-strips"][0]).name != alone.name


def test_the_pages_of_a_url_stack_as_the_files(remote, corpus):
    name = "libtiff/tiff_with_subifd_chain.tif"
    pages = ovlen.dask.imread_pages(remote.url("corpus/" + name), chunks=(100, -1))
    numpy.testing.assert_array_equal(pages.compute(scheduler="threads"),
                                     ovlen.read_pages(corpus / name))


def test_a_cluster_of_processes_reads_urls_on_its_workers(process_cluster, remote, served):
    client, _ = process_cluster
    for name in ("uint16-deflate-tiles", CORPUS_FILE):
        url, path = served[name]
        expected, _, _ = ovlen.read(path, cols=slice(None, None, 2))
        array = ovlen.dask.imread(url, cols=slice(None, None, 2),
                                  chunks=chunks_of(expected.shape))
        before = len(remote.requests())
        numpy.testing.assert_array_equal(client.compute(array).result(timeout=60), expected)
        # Each chunk's read fetched its own ranges, on the worker that ran it.
        assert len(remote.requests()) - before >= array.npartitions


def test_a_url_gone_before_the_compute_raises_the_modules_error_in_the_client(
        process_cluster, remote):
    client, _ = process_cluster
    path = remote.root / "dask-gone.tif"
    tifffile.imwrite(path, gradient((40, 30), numpy.uint8), rowsperstrip=4)
    url = remote.url(path.name) + "?signature=secret"
    array = ovlen.dask.imread(url, chunks=(10, -1))
    path.unlink()
    with pytest.raises(ovlen.Error) as raised:
        client.compute(array).result(timeout=60)
    assert raised.value.identifier == "ZELVAN:ovlen:httpNotFound"
    assert remote.url(path.name) in str(raised.value) and "secret" not in str(raised.value)
