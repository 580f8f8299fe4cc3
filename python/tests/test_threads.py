"""Threads: the GIL while the module reads, reads from several threads at
once, another libtiff user in the process, and interrupts between calls."""

import _thread
import concurrent.futures
import io
import os
import subprocess
import sys
import threading
import warnings

import numpy
import pytest
from PIL import Image

import ovlen

pytestmark = pytest.mark.filterwarnings("ignore::ovlen.Warning")


def outcome(path, **arguments):
    """What a read gives, as something to compare: the arrays, or the error."""
    try:
        image, colormap, info = ovlen.read(path, **arguments)
    except ovlen.Error as e:
        return ("error", e.identifier, str(e))
    return ("image", image.dtype, image.shape, image.tobytes(order="F"), colormap.tobytes(),
            repr(info))


@pytest.fixture(scope="module")
def requests(corpus, tmp_path_factory):
    """Requests of every kind (strips, tiles, planes, colour conversion,
    slices, errors), each with what it gives when read alone."""
    missing = tmp_path_factory.mktemp("threads") / "missing.tif"
    requests = [
        (corpus / "libtiff/rgb-3c-8b.tiff", {}),
        (corpus / "libtiff/quad-lzw-compat.tiff", dict(rows=slice(None, None, -3))),
        (corpus / "pillow/tiff_tiled_planar_raw.tif", dict(cols=slice(5, 200, 2))),
        (corpus / "pillow/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", {}),
        (corpus / "libtiff/palette-1c-8b.tiff", dict(rows=slice(0, 0))),
        (corpus / "pillow/10ct_32bit_128.tiff", {}),
        (corpus / "libtiff/rgb-3c-8b.tiff", dict(index=2)),
        (missing, dict(rows=slice(1, 5))),
    ]
    return [(path, arguments, outcome(path, **arguments)) for path, arguments in requests]


@pytest.fixture
def module_threads(monkeypatch):
    """The "threads" of every read the package asks of the module, in order."""
    seen = []
    read = ovlen._core.read  # pylint: disable=protected-access

    def recording(*arguments):
        seen.append(arguments[5])
        return read(*arguments)

    monkeypatch.setattr(ovlen._core, "read", recording)  # pylint: disable=protected-access
    return seen


@pytest.mark.parametrize("threads, sent", [
    (None, 0.0), (0, 0.0), (1, 1.0), (3, 3.0), (numpy.int64(64), 64.0)], ids=repr)
def test_threads_reach_the_module_and_change_no_result(requests, module_threads, threads, sent):
    reached = 0
    for path, arguments, expected in requests:
        module_threads.clear()
        assert outcome(path, threads=threads, **arguments) == expected
        # An empty slice reads one pixel, on one thread; a missing file is
        # refused before any read.
        assert set(module_threads) <= ({1.0} if arguments.get("rows") == slice(0, 0) else {sent})
        reached += module_threads.count(sent)
    assert reached >= len(requests) - 2


def test_reads_from_many_threads_give_what_they_give_alone(requests):
    work = requests * 12
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda r: outcome(r[0], **r[1]), work))
    assert results == [expected for _, _, expected in work]
    assert ovlen._core.live_host_arrays() == 0  # pylint: disable=protected-access


def test_the_same_read_on_eight_threads_at_once_gives_what_it_gives_alone(requests):
    # Every thread makes the same request at the same moment, request after
    # request.
    start = threading.Barrier(8)

    def reads():
        results = []
        for path, arguments, _ in requests * 3:
            start.wait()
            results.append(outcome(path, **arguments))
        return results

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        threads = [pool.submit(reads) for _ in range(8)]
        results = [thread.result(timeout=120) for thread in threads]
    assert results == [[expected for _, _, expected in requests * 3]] * 8
    assert ovlen._core.live_host_arrays() == 0  # pylint: disable=protected-access


# Run in a child, so that a reader that keeps the GIL hangs the child only.
GIL_CHILD = """
import os, sys, threading, time
import ovlen

pipe = sys.argv[1]
reader = threading.Thread(target=lambda: ovlen.read(pipe), daemon=True)
wchan = None

def waits_for_writer():
    try:
        with open(wchan) as f:
            return f.read().strip() == "wait_for_partner"
    except OSError:
        return False

def main():
    global wchan
    reader.start()
    wchan = f"/proc/self/task/{reader.native_id}/wchan"
    deadline = time.monotonic() + 20
    while not waits_for_writer():
        if time.monotonic() > deadline:
            print("unseen")
            os._exit(0)
        time.sleep(0.01)
    with open(pipe, "wb") as end:
        end.write(b"II*")
    reader.join()
    print("done")

try:
    main()
except ovlen.Error:
    print("done")
"""


def test_the_gil_is_released_while_the_module_reads(tmp_path):
    # The reader opens a pipe inside the module and waits there for a
    # writer. The main thread can see that and open the other end only while
    # the reader does not hold the GIL.
    pipe = tmp_path / "pipe.tif"
    os.mkfifo(pipe)
    try:
        child = subprocess.run([sys.executable, "-c", GIL_CHILD, str(pipe)], capture_output=True,
                               text=True, timeout=60, check=False)
    except subprocess.TimeoutExpired:
        pytest.fail("the main thread could not run while the reader waited inside the module")
    if child.stdout.strip() == "unseen":
        pytest.skip("could not see the reader wait on the pipe")
    assert (child.returncode, child.stdout.strip()) == (0, "done"), child.stderr


# A read waits inside the module for the writer of a pipe; another thread
# reads a file meanwhile. Run in a child, so that a read that waits for the
# first hangs the child only.
SIDE_BY_SIDE_CHILD = """
import os, sys, threading, time
import ovlen

pipe, other = sys.argv[1], sys.argv[2]

def read_pipe():
    try:
        ovlen.read(pipe)
    except ovlen.Error:
        pass

waiting = threading.Thread(target=read_pipe, daemon=True)
waiting.start()
wchan = f"/proc/self/task/{waiting.native_id}/wchan"

def waits_for_writer():
    try:
        with open(wchan) as f:
            return f.read().strip() == "wait_for_partner"
    except OSError:
        return False

deadline = time.monotonic() + 20
while not waits_for_writer():
    if time.monotonic() > deadline:
        print("unseen")
        os._exit(0)
    time.sleep(0.01)
done = []
second = threading.Thread(target=lambda: done.append(ovlen.read(other)[0].shape), daemon=True)
second.start()
second.join(timeout=20)
print("side by side" if done else "waited")
with open(pipe, "wb") as end:
    end.write(b"II*")
waiting.join()
second.join()
"""


def test_a_read_does_not_wait_for_a_read_on_another_thread(corpus, tmp_path):
    pipe = tmp_path / "pipe.tif"
    os.mkfifo(pipe)
    child = subprocess.run(
        [sys.executable, "-c", SIDE_BY_SIDE_CHILD, str(pipe),
         str(corpus / "libtiff/rgb-3c-8b.tiff")],
        capture_output=True, text=True, timeout=90, check=False)
    if child.stdout.strip() == "unseen":
        pytest.skip("could not see the reader wait on the pipe")
    assert (child.returncode, child.stdout.strip()) == (0, "side by side"), child.stderr


def test_another_libtiff_user_on_another_thread_is_left_alone(corpus, requests):
    # Pillow decodes these with the same libtiff, whose error and warning
    # handlers are process-wide; the fax file makes libtiff report errors.
    # Pillow gets the files from memory: given a file, it closes the
    # descriptor it handed to libtiff a second time after libtiff closed it,
    # which can close a file that another thread has just opened.
    good = [corpus / "pillow/hopper_lzw.tif", corpus / "pillow/hopper_g4.tif"]
    failing = corpus / "libtiff/testfax3_bug_513.tiff"
    contents = {path: path.read_bytes() for path in good + [failing]}

    def pillow_open(path):
        return Image.open(io.BytesIO(contents[path]))

    alone = {path: numpy.asarray(pillow_open(path)) for path in good}
    with pytest.raises(OSError) as failure_alone:
        pillow_open(failing).load()

    stop = threading.Event()
    pillow_reads = []
    pillow_problems = []

    def use_pillow():
        try:
            decode_with_pillow()
        except Exception as e:  # pylint: disable=broad-except
            pillow_problems.append(f"{type(e).__name__}: {e}")

    def decode_with_pillow():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            while not stop.is_set():
                for path in good:
                    with pillow_open(path) as image:
                        if not numpy.array_equal(numpy.asarray(image), alone[path]):
                            pillow_problems.append(f"{path} decoded differently")
                try:
                    pillow_open(failing).load()
                    pillow_problems.append("the damaged file decoded")
                except OSError as e:
                    if str(e) != str(failure_alone.value):
                        pillow_problems.append(f"the damaged file failed with {e}")
                pillow_reads.append(1)

    pillow = threading.Thread(target=use_pillow)
    pillow.start()
    ovlen_problems = []
    try:
        rounds = 0
        while (rounds < 30 or len(pillow_reads) < 30) and pillow.is_alive():
            for path, arguments, expected in requests:
                if outcome(path, **arguments) != expected:
                    ovlen_problems.append((path, arguments))
            rounds += 1
    finally:
        stop.set()
        pillow.join()
    assert not ovlen_problems
    assert not pillow_problems
    assert len(pillow_reads) >= 30


def test_an_interrupt_between_calls_leaves_nothing_behind(corpus):
    path = corpus / "libtiff/rgb-3c-8b.tiff"
    expected = outcome(path, rows=slice(None, None, -2), cols=slice(0, 0))
    for delay in numpy.linspace(0, 0.004, 12):
        with pytest.raises(KeyboardInterrupt):
            threading.Timer(delay, _thread.interrupt_main).start()
            while True:
                ovlen.read(path, rows=slice(None, None, -2))
                ovlen.read(path, rows=slice(None, None, -2), cols=slice(0, 0))
        assert ovlen._core.live_host_arrays() == 0  # pylint: disable=protected-access
    assert outcome(path, rows=slice(None, None, -2), cols=slice(0, 0)) == expected
