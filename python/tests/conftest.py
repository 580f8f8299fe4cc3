"""Shared fixtures: the corpus and small TIFF files written with tifffile."""

import pytest
import tifffile

import reference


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
