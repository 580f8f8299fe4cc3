"""ovlen.dask over files given by their bytes or by file objects: every kind
of source ovlen.read takes computes, in every loader, to what the file's
path gives, on the threaded scheduler and on a cluster of `dask scheduler`
and `dask worker` processes; the bytes are one key of the graph, which
every chunk's task depends on, not a copy in each task."""

import contextlib
import gc
import io
import mmap
import pickle
import tempfile

import numpy
import pytest

import ovlen
from reference import Reader

dask = pytest.importorskip("dask")
pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")
import ovlen.dask  # noqa: E402  pylint: disable=wrong-import-position

pytestmark = pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")

# Two tiled pages of one shape (and SubIFDs, which no loader reads).
NAME = "libtiff/tiff_with_subifd_chain.tif"


def _mapped(path, data, stack):
    """A map of the file. The arrays made from it hold a view of it, which
    keeps it from being closed while they live: it is closed once they are
    gone, or when it is collected."""
    with open(path, "rb") as f:
        mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

    def close():
        gc.collect()
        with contextlib.suppress(BufferError):
            mapped.close()

    stack.callback(close)
    return mapped


def _deleted_file(path, data, stack):
    """A real file that has no name: its workers open it through this
    process's descriptor."""
    f = stack.enter_context(tempfile.TemporaryFile())
    f.write(data)
    f.flush()
    return f


# Each kind of source: (data, path, ExitStack) -> the object given.
SOURCES = {
    "bytes": lambda path, data, stack: data,
    "bytearray": lambda path, data, stack: bytearray(data),
    "uint8_array": lambda path, data, stack: numpy.frombuffer(data, numpy.uint8),
    "memoryview": lambda path, data, stack: memoryview(data),
    "mmap": _mapped,
    "bytesio": lambda path, data, stack: io.BytesIO(data),
    "real_file": lambda path, data, stack: stack.enter_context(open(path, "rb")),
    "deleted_file": _deleted_file,
    "reader": lambda path, data, stack: Reader(data),
}
IN_MEMORY = ["bytes", "bytearray", "uint8_array", "memoryview", "mmap", "bytesio", "reader"]

# Each loader: (source, path) -> (the lazy array, what it computes to).
LOADERS = {
    "imread": lambda source, path: (ovlen.dask.imread(source, chunks=(100, 300)),
                                    ovlen.read(path)[0]),
    "imread_region": lambda source, path: (
        ovlen.dask.imread(source, rows=slice(3, None, 2), cols=slice(None, None, -3),
                          chunks=(70, 90)),
        ovlen.read(path, rows=slice(3, None, 2), cols=slice(None, None, -3))[0]),
    "imread_pages": lambda source, path: (ovlen.dask.imread_pages(source, chunks=(128, -1)),
                                          ovlen.read_pages(path)),
    "imread_list": lambda source, path: (
        ovlen.dask.imread([source, path], index=2, chunks=(256, 256)),
        numpy.stack([ovlen.read(path, index=2)[0]] * 2)),
}


@pytest.fixture
def source_of(corpus, request):
    """source_of(kind) -> (the source of that kind, the file's path)."""
    path = corpus / NAME
    data = path.read_bytes()
    stack = request.getfixturevalue("_stack")
    return lambda kind: (SOURCES[kind](path, data, stack), path)


@pytest.fixture(name="_stack")
def fixture_stack():
    with contextlib.ExitStack() as stack:
        yield stack


@pytest.mark.parametrize("loader", LOADERS)
@pytest.mark.parametrize("kind", SOURCES)
def test_every_kind_of_source_computes_to_the_paths_read(source_of, kind, loader):
    source, path = source_of(kind)
    array, expected = LOADERS[loader](source, path)
    from_path, _ = LOADERS[loader](path, path)
    assert (array.shape, array.dtype, array.chunks) == (from_path.shape, from_path.dtype,
                                                        from_path.chunks)
    numpy.testing.assert_array_equal(array.compute(scheduler="threads"), expected)


@pytest.mark.parametrize("kind", SOURCES)
def test_a_cluster_of_processes_reads_every_kind_of_source(process_cluster, source_of, kind):
    client, _ = process_cluster
    source, path = source_of(kind)
    for loader in LOADERS.values():
        array, expected = loader(source, path)
        numpy.testing.assert_array_equal(client.compute(array).result(timeout=60), expected)


@pytest.mark.parametrize("loader", ["imread", "imread_pages", "imread_list"])
@pytest.mark.parametrize("kind", IN_MEMORY)
def test_the_graph_holds_the_bytes_once(source_of, kind, loader):
    source, path = source_of(kind)
    size = path.stat().st_size
    array, _ = LOADERS[loader](source, path)
    graph = dict(array.__dask_graph__())
    assert len(graph) > 8
    sizes = {key: len(cloudpickle.dumps(task)) for key, task in graph.items()}
    holders = [key for key, n in sizes.items() if n >= size]
    assert len(holders) == 1
    assert all(n < 1000 for key, n in sizes.items() if key not in holders)
    assert len(pickle.dumps(graph)) < size + 1000 * len(graph)
    # Pickled with buffers out of band (as distributed sends a graph), the
    # bytes are one buffer, not a copy inside the pickle.
    buffers = []
    dumped = pickle.dumps(graph, protocol=5, buffer_callback=buffers.append)
    assert [memoryview(b).nbytes for b in buffers] == [size]
    assert len(dumped) < 1000 * len(graph)
    first = next(dask.core.flatten(array.__dask_keys__()))
    numpy.testing.assert_array_equal(dask.get(pickle.loads(dumped, buffers=buffers), first),
                                     array.blocks[(0,) * array.ndim].compute())


def test_a_file_object_is_read_as_it_was_when_the_array_was_made(source_of, tmp_path):
    """A BytesIO by its value then; a real file by its name (a file of
    another version by that name raises)."""
    original, path = source_of("bytesio")
    array = ovlen.dask.imread(original)
    original.seek(0)
    original.write(b"\0" * 4096)  # its first directory and strips
    numpy.testing.assert_array_equal(array.compute(scheduler="threads"), ovlen.read(path)[0])

    copy = tmp_path / "copy.tif"
    copy.write_bytes(path.read_bytes())
    with open(copy, "rb") as f:
        array = ovlen.dask.imread(f, chunks=(100, -1))
    copy.write_bytes(path.read_bytes() + b"\0")
    with pytest.raises(ovlen.Error) as raised:
        array.compute(scheduler="threads")
    assert raised.value.identifier == "ovlen:fileChanged" and str(copy) in str(raised.value)


def test_a_stack_names_a_file_in_memory_by_its_place(corpus):
    other = (corpus / "libtiff/quad-tile.jpg.tiff").read_bytes()
    with pytest.raises(ValueError, match="file 2 of the list \\(bytes in memory\\) is"):
        ovlen.dask.imread([corpus / NAME, other])
    with open(corpus / NAME) as text, pytest.raises(TypeError, match="binary mode"):
        ovlen.dask.imread(text)
