"""Shared fixtures: the corpus, small TIFF files written with tifffile, and a
local Dask cluster."""

import logging
import warnings

import pytest
import tifffile

import reference


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "install: builds or installs the whole package (slow; -m 'not install' skips)")


@pytest.fixture(scope="session")
def corpus():
    if not (reference.CORPUS / "MANIFEST.tsv").exists():
        pytest.skip(f"no test corpus at {reference.CORPUS} (set OVLEN_CORPUS_DIR)")
    return reference.CORPUS


@pytest.fixture(scope="session")
def write_tiff(tmp_path_factory):
    """write_tiff(name, data, **tifffile_options) -> path of a new TIFF file."""
    directory = tmp_path_factory.mktemp("tiff")

    def write(name, data, **options):
        path = directory / name
        tifffile.imwrite(path, data, **options)
        return path

    return write


@pytest.fixture(scope="session")
def dask_client():
    """A client of a local cluster of two single-threaded worker processes,
    which import ovlen as this process does (PYTHONPATH is inherited)."""
    distributed = pytest.importorskip("distributed")
    with warnings.catch_warnings():
        # Debian's distributed starts its event loop in a way tornado deprecates.
        warnings.simplefilter("ignore", DeprecationWarning)
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address=None,
                                           silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()
