"""Ctrl-C during a read stops it between blocks: KeyboardInterrupt, with the
file closed."""
import os
import signal
import threading
import time

import numpy
import pytest
import tifffile

import ovlen


def open_fds():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("options", [dict(threads=1), dict(threads=2),
                                     dict(threads=1, rows=slice(0, None, 2))],
                         ids=["one_thread", "two_threads", "region"])
def test_ctrl_c_stops_a_long_read(tmp_path, options):
    path = tmp_path / "large.tif"
    rows, cols = numpy.mgrid[0:6144, 0:6144]
    image = ((rows + cols) // 16 % 256).astype(numpy.uint8)
    image += numpy.random.default_rng(1).integers(0, 8, image.shape, dtype=numpy.uint8)
    tifffile.imwrite(path, image, rowsperstrip=8, compression="zlib")
    fds = open_fds()
    # Read again and again until Ctrl-C lands: it must end a read, however
    # long each one takes on this machine.
    timer = threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    deadline = time.monotonic() + 30
    with pytest.raises(KeyboardInterrupt) as stopped:
        while time.monotonic() < deadline:
            ovlen.read(path, **options)
    timer.join()
    # The module's, raised when the read stopped, not Python's own after it.
    assert stopped.value.args == ("the read was stopped between two blocks",)
    assert open_fds() == fds
    numpy.testing.assert_array_equal(ovlen.read(path, **options)[0],
                                     image[options.get("rows", slice(None))])
