"""xarray.open_dataset(..., engine="ovlen"): a lazy image whose every selection
is the same as ovlen.read's image selected alike, read by exact strided
region reads of only the blocks it touches; its attributes and colormap;
pickled onto Dask's schedulers; by URL and from the file's bytes."""

import io
import pickle
import warnings

import numpy
import pytest

import ovlen
from reference import SOURCE_FILES, gradient, write_generated
from test_damaged import DAMAGED, ZEROED, damaged_file

xarray = pytest.importorskip("xarray")
import ovlen.xarray  # noqa: E402  pylint: disable=wrong-import-position

ENGINE = ovlen.xarray.OvlenBackendEntrypoint

pytestmark = [
    pytest.mark.filterwarnings("ignore::ovlen.Warning"),
    pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler"),
    # xarray's own, for chunks chosen inside the file's blocks.
    pytest.mark.filterwarnings("ignore:The specified Dask chunks separate"),
]

# Beside the shared source files: a palette, and images whose whole read
# gives another dtype or other values than their region reads (stored bits
# kept, MinIsWhite not inverted), or whose samples are half floats.
GENERATED = {
    "untyped-rgb-strips": (numpy.int8, (45, 38, 3),
                           dict(photometric="rgb", rowsperstrip=6, sample_format=4)),
    "miniswhite-two-samples": (numpy.uint8, (45, 38, 2),
                               dict(photometric="miniswhite", planarconfig="contig",
                                    rowsperstrip=6)),
    "float16-tiles": (numpy.float16, (45, 38), dict(tile=(16, 16))),
}
FILES = SOURCE_FILES + ["libtiff/palette-1c-8b.tiff"] + list(GENERATED)

# isel arguments; a band is left out for an image of one plane.
SELECTIONS = [
    {},
    {"y": slice(None, None, 4), "x": slice(None, None, 4)},
    {"y": slice(None, None, -3), "x": slice(30, 2, -5), "band": slice(None, None, -1)},
    {"y": 7, "x": slice(3, None, 2), "band": 1},
    {"y": -1, "x": -2},
    # Outer arrays: unsorted, repeated, negative, across blocks.
    {"y": [40, 3, 0, 3, -1, 41], "x": [2, 33, 10, 9], "band": [1, 0]},
    {"y": slice(5, 5)},
    # Points: pixels (40, 2), (3, 33), (40, 2) and (-1, 0).
    {"y": ("points", [40, 3, 40, -1]), "x": ("points", [2, 33, 2, 0])},
]


@pytest.fixture(scope="module")
def files(write_tiff):
    return write_generated(write_tiff, GENERATED, "xarray")


def file_path(name, files, corpus):
    return files[name] if name in files else corpus / name


def expected(image, selection):
    """What xarray's own indexing makes of the image ovlen.read returns."""
    dims = ("y", "x", "band")[:image.ndim]
    return xarray.Variable(dims, image).isel(indexers(selection, dims)).values


def indexers(selection, dims):
    """isel's arguments for a selection of the table: a (dim, list) pair is
    an array of indices along a new dim (pointwise)."""
    return {k: xarray.Variable(*v) if isinstance(v, tuple) else v
            for k, v in selection.items() if k in dims}


@pytest.mark.parametrize("selection", SELECTIONS, ids=repr)
@pytest.mark.parametrize("name", FILES)
def test_every_selection_is_the_reads_image_selected_alike(files, corpus, name, selection):
    path = file_path(name, files, corpus)
    image, _, _ = ovlen.read(path)
    dataset = xarray.open_dataset(path, engine=ENGINE)
    array = dataset.image
    assert array.dims == ("y", "x", "band")[:image.ndim]
    assert (array.shape, array.dtype) == (image.shape, image.dtype)
    got = array.isel(indexers(selection, array.dims)).values
    want = expected(image, selection)
    assert (got.shape, got.dtype) == (want.shape, want.dtype)
    numpy.testing.assert_array_equal(got, want)


class Spy:
    """Records the rows and columns of every read of the module."""

    def __init__(self, monkeypatch):
        self.regions = []
        call = ovlen._call  # pylint: disable=protected-access

        def spied(filename, index, offset, rows, cols, *rest, **options):
            self.regions.append((rows, cols))
            return call(filename, index, offset, rows, cols, *rest, **options)

        monkeypatch.setattr(ovlen, "_call", spied)


def module_regions(*regions):
    """Reads as the module takes them: (start, incr, stop) floats or None."""
    return [tuple(None if a is None else tuple(map(float, a)) for a in r) for r in regions]


@pytest.mark.parametrize("selection, strip_reads, tile_reads", [
    # Every 4th row and column: one exact strided read.
    ({"y": slice(None, None, 4), "x": slice(None, None, 4)},
     [((0, 4, 92), (0, 4, 92))], [((0, 4, 92), (0, 4, 92))]),
    # Read forward, reversed as a view.
    ({"y": slice(None, None, -4)}, [((3, 4, 95), None)], [((3, 4, 95), None)]),
    ({"y": 0, "x": slice(2, 10)}, [((0, 1, 0), (2, 1, 9))], [((0, 1, 0), (2, 1, 9))]),
    # Split where a whole block lies between two selected rows or columns
    # (a strip spans every column), each part read at its own step.
    ({"y": [70, 0, 74], "x": [0, 80, 16]},
     [((0, 1, 0), (0, 16, 80)), ((70, 4, 74), (0, 16, 80))],
     [((0, 1, 0), (0, 16, 16)), ((0, 1, 0), (80, 1, 80)),
      ((70, 4, 74), (0, 16, 16)), ((70, 4, 74), (80, 1, 80))]),
])
@pytest.mark.parametrize("tiled", [False, True], ids=["strips", "tiles"])
def test_selections_are_exact_strided_reads_of_the_blocks_they_touch(
        write_tiff, monkeypatch, tiled, selection, strip_reads, tile_reads):
    image = gradient((96, 96), numpy.uint16)
    path = write_tiff(f"xarray-reads-{tiled}.tif", image,
                      **(dict(tile=(32, 32)) if tiled else dict(rowsperstrip=16)))
    spy = Spy(monkeypatch)
    dataset = xarray.open_dataset(path, engine=ENGINE)
    selected = dataset.image.isel(selection)
    assert spy.regions == []  # neither the open nor a selection reads pixels
    numpy.testing.assert_array_equal(selected.values, expected(image, selection))
    assert spy.regions == module_regions(*(tile_reads if tiled else strip_reads))


# Selections that need no block of damaged_file's damaged one.
AVOIDING_DAMAGE = {
    False: [{"y": slice(None, None, 32)}, {"y": [0, 40, 63]}, {"y": slice(None, 16)}],
    True: [{"x": slice(None, 32)}, {"y": [40, 0], "x": [5, 0, 31]}, {"y": slice(32, None, 3)}],
}


@pytest.mark.parametrize("tiled", [False, True], ids=["strips", "tiles"])
def test_the_open_is_lazy_and_a_damaged_block_fails_only_what_needs_it(tmp_path, tiled):
    # A 64 x 64 image whose block at rows 0 to 31, columns 32 to 63 (tiles of
    # 32) or at rows 16 to 31 (strips of 16) does not decode.
    path = tmp_path / "damaged.tif"
    image, block = damaged_file(path, tiled)
    dataset = xarray.open_dataset(path, engine=ENGINE)
    for selection in AVOIDING_DAMAGE[tiled]:
        numpy.testing.assert_array_equal(dataset.image.isel(selection).values,
                                         expected(image, selection))
    with pytest.raises(ovlen.Error) as error:
        dataset.image.values  # pylint: disable=expression-not-assigned
    assert error.value.identifier == DAMAGED

    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always", ovlen.Warning)
        zeroed = xarray.open_dataset(path, engine=ENGINE, damaged="zero", threads=1).image.values
    assert [w.message.identifier for w in record] == [ZEROED]
    image[block] = 0
    numpy.testing.assert_array_equal(zeroed, image)


SUBIFDS = "libtiff/tiff_with_subifd_chain.tif"


@pytest.mark.parametrize("directory", [dict(index=2), dict(offset="subifd"),
                                       dict(index=2, offset="subifd")], ids=repr)
def test_index_and_offset_select_the_directory_as_for_a_read(corpus, directory):
    path = corpus / SUBIFDS
    if directory.get("offset") == "subifd":
        directory = dict(directory, offset=ovlen.info(path).subifd_offsets[1])
    image, _, _ = ovlen.read(path, **directory)
    dataset = xarray.open_dataset(path, engine=ENGINE, **directory)
    numpy.testing.assert_array_equal(dataset.image.isel(x=slice(1, None, 3)).values,
                                     image[:, 1::3])
    assert dataset.image.attrs["directory_offset"] == ovlen.info(path, **directory).offset


@pytest.mark.parametrize("source, error", [
    ("missing.tif", FileNotFoundError),
    (SUBIFDS, ovlen.Error),   # with index=3, which it does not have
])
def test_a_file_or_directory_that_cannot_be_read_fails_the_open(tmp_path, corpus, source,
                                                                error):
    path = corpus / source if source == SUBIFDS else tmp_path / source
    with pytest.raises(error):
        xarray.open_dataset(path, engine=ENGINE, index=3)


def test_attributes_are_the_images_facts_and_the_colormap_a_variable(corpus, write_tiff,
                                                                      tmp_path):
    description = "OME " * 500
    path = write_tiff("xarray-attrs.tif", gradient((20, 30), numpy.uint8), resolution=(300, 150),
                      resolutionunit="CENTIMETER", description=description,
                      software="writer 1.0")
    attrs = xarray.open_dataset(path, engine=ENGINE).image.attrs
    info = ovlen.info(path)
    shown = attrs.pop("description")
    assert attrs == {"photometric": 1, "orientation": 1, "x_resolution": 300.0,
                     "y_resolution": 150.0, "resolution_unit": "centimeter",
                     "software": "writer 1.0", "directory_offset": info.offset}
    # Cut as the info's repr cuts it.
    assert f"description={shown!r}" in repr(info) and len(shown) < len(description) // 10

    palette = corpus / "libtiff/palette-1c-8b.tiff"
    dataset = xarray.open_dataset(palette, engine=ENGINE)
    _, colormap, _ = ovlen.read(palette)
    assert dataset.colormap.dims == ("color_index", "rgb")
    numpy.testing.assert_array_equal(dataset.colormap.values, colormap)
    numpy.testing.assert_array_equal(dataset.colormap.sel(rgb="green").values, colormap[:, 1])
    assert "colormap" not in xarray.open_dataset(path, engine=ENGINE)
    assert list(xarray.open_dataset(palette, engine=ENGINE, drop_variables="colormap")) == [
        "image"]
    # Attributes of types every file format stores: the dataset writes as
    # netCDF and reads back the same.
    pytest.importorskip("netCDF4")
    for source in (path, palette):
        dataset = xarray.open_dataset(source, engine=ENGINE)
        dataset.to_netcdf(tmp_path / "copy.nc")
        with xarray.open_dataset(tmp_path / "copy.nc") as copy:
            xarray.testing.assert_identical(copy.load(), dataset.load())


def source_objects(path):
    """The ways to give one file, by name: (source, whether it pickles)."""
    data = path.read_bytes()
    return {
        "path": (str(path), True), "Path": (path, True), "bytes": (data, True),
        "bytearray": (bytearray(data), True),
        "uint8 array": (numpy.frombuffer(data, numpy.uint8), True),
        "BytesIO": (io.BytesIO(data), True), "file": (open(path, "rb"), False),
        "memoryview": (memoryview(data), False),
    }


@pytest.mark.parametrize("name", ["path", "Path", "bytes", "bytearray", "uint8 array", "BytesIO",
                                  "file", "memoryview", "relative path"])
def test_every_source_gives_the_same_dataset_and_those_that_pickle_pickle(
        corpus, monkeypatch, tmp_path, name):
    path = corpus / SOURCE_FILES[1]
    if name == "relative path":
        # Kept as the absolute path: read from anywhere, as a worker does.
        monkeypatch.chdir(path.parent)
        source, pickles = path.name, True
    else:
        source, pickles = source_objects(path)[name]
    dataset = xarray.open_dataset(source, engine=ENGINE)
    monkeypatch.chdir(tmp_path)
    selection = {"y": slice(None, None, -3), "x": slice(7, None, 2)}
    want, _, _ = ovlen.read(path, rows=slice(None, None, -3), cols=slice(7, None, 2))
    numpy.testing.assert_array_equal(dataset.image.isel(selection).values, want)
    if pickles:
        copy = pickle.loads(pickle.dumps(dataset.image.isel(selection)))
        numpy.testing.assert_array_equal(copy.values, want)
    if hasattr(source, "close"):
        source.close()


def test_a_file_changed_since_the_open_is_refused(write_tiff):
    path = write_tiff("xarray-changing.tif", gradient((20, 30), numpy.uint8))
    dataset = xarray.open_dataset(path, engine=ENGINE)
    write_tiff("xarray-changing.tif", gradient((20, 30), numpy.uint8)[::-1])
    with pytest.raises(ovlen.Error) as error:
        dataset.image.values  # pylint: disable=expression-not-assigned
    assert error.value.identifier == "ovlen:fileChanged"


@pytest.mark.parametrize("scheduler", ["threads", "dask_client", "process_cluster"])
def test_chunks_compute_on_every_scheduler_to_the_read(request, corpus, scheduler):
    path = corpus / "pillow/tiff_tiled_planar_lzw.tiff"
    image, _, _ = ovlen.read(path)
    # Chunks whose edges fall inside tiles, and chunks of whole tiles.
    dataset = xarray.open_dataset(path, engine=ENGINE, chunks={"y": 97, "x": 61}, threads=1)
    assert dataset.image.chunks[:2] == ((97, 97, 97, 83), (61, 61, 61, 61, 34))
    assert xarray.open_dataset(path, engine=ENGINE, chunks={}).image.chunks == (
        (256, 118), (256, 22), (3,))
    selected = dataset.image.isel(y=slice(None, None, -2), x=slice(3, None, 5))
    if scheduler == "threads":
        got = selected.compute(scheduler="threads", num_workers=4).values
    else:
        client = request.getfixturevalue(scheduler)
        client = client[0] if isinstance(client, tuple) else client
        got = client.compute(selected.data).result(timeout=60)
    numpy.testing.assert_array_equal(got, image[::-2, 3::5])


@pytest.mark.parametrize("name", SOURCE_FILES)
def test_a_url_gives_the_files_dataset(remote, corpus, name):
    path, url = corpus / name, remote.url("corpus/" + name)
    local = xarray.open_dataset(path, engine=ENGINE)
    served = xarray.open_dataset(url, engine=ENGINE, chunks={"y": 50})
    assert served.image.attrs == local.image.attrs
    selection = {"y": slice(1, None, 4), "x": [0, 9, 5]}
    numpy.testing.assert_array_equal(served.image.isel(selection).values,
                                     local.image.isel(selection).values)
