"""Shared fixtures: the corpus, small TIFF files written with tifffile, and a
local Dask cluster."""

import logging
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import pytest
import tifffile

import reference

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "remote"))
import remote_server  # noqa: E402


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


@pytest.fixture(scope="session")
def process_cluster(tmp_path_factory):
    """A cluster started as users start one: a `dask scheduler` process and
    two `dask worker` processes (one thread each, with their nannies) on
    127.0.0.1, found through a scheduler file. The workers inherit this
    process's environment, PYTHONPATH included. Yields (client, scheduler
    file)."""
    distributed = pytest.importorskip("distributed")
    dask_cli = shutil.which("dask")
    if dask_cli is None:
        pytest.skip("no dask command")
    directory = tmp_path_factory.mktemp("cluster")
    scheduler_file = directory / "scheduler.json"
    # They go with this process even if it is killed, as the web server does.
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 preexec_fn=remote_server._die_with_parent)  # pylint: disable=protected-access
    processes = [subprocess.Popen(
        [dask_cli, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
         "--scheduler-file", str(scheduler_file)], **quiet)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        for _ in range(2):
            processes.append(subprocess.Popen(
                [dask_cli, "worker", "--scheduler-file", str(scheduler_file), "--nthreads", "1",
                 "--no-dashboard", "--local-directory", str(directory)], **quiet))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            client = distributed.Client(scheduler_file=str(scheduler_file), timeout=60)
        client.wait_for_workers(2, timeout=60)
        yield client, scheduler_file
        client.close()
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()


@pytest.fixture(scope="session")
def cli():
    """The ovlen program the build made (OVLEN_CLI)."""
    path = os.environ.get("OVLEN_CLI")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("no ovlen program (set OVLEN_CLI)")
    return path


@pytest.fixture(scope="session")
def remote():
    """nginx and the fault proxy (tests/remote/remote_server.py) serving a
    folder of their own, remote.root: the corpus is at corpus/ in it, and a
    test writes any other file it serves there."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="ovlen-served-"))
    os.chmod(root, 0o755)  # nginx runs as nobody when the tests run as root
    (root / "corpus").symlink_to(reference.CORPUS.resolve())
    with remote_server.RemoteServer(root) as server:
        server.root = root
        yield server
    shutil.rmtree(root, ignore_errors=True)
