"""A delay-only HTTP proxy for bench/remote_bench.py: it adds a network's
round-trip time to loopback, and nothing else.

    /usr/bin/python3 bench/delay_proxy.py UPSTREAM_PORT MS [MS ...]

listens on 127.0.0.1 at one free port per round trip MS (milliseconds),
prints one line "MS=PORT MS=PORT ..." once all listen, and serves until its
standard input closes.

What the delay models: a client MS milliseconds of round trip away from the
server, with unlimited bandwidth and no loss.

* Each request is held MS milliseconds from the moment its header has
  arrived before it goes on to the upstream server: the time its bytes
  take to get there plus the time the answer's first byte takes to come
  back. Requests sent on one connection without waiting for the answers
  are each held MS from their own arrival, not one after the other.
* Each new connection waits MS before its first request is read: the TCP
  handshake's round trip. Plain HTTP only; a TLS handshake would cost one
  or two round trips more.
* The answers pass through unchanged and unparsed, moved from socket to
  socket by the kernel (splice), and four processes share the
  connections, so a body's transfer time stays close to the loopback's:
  at 0 ms a whole 51-67 MB image through the proxy took 0-6 ms longer than
  straight from nginx, for GDAL on 16 connections as for tifffile on one.

The tests' fault proxy (tests/remote/remote_server.py) reads every answer
whole before passing it on, in one Python process: GDAL's read of a whole
51 MB image on 16 connections took 350 ms through it at delay=0, against
97 ms from nginx itself and 103 ms through this proxy, which parses only
the requests' headers. Linux, standard library only.
"""

import contextlib
import ctypes
import fcntl
import os
import queue
import signal
import socket
import sys
import threading
import time

_PIPE_BYTES = 1 << 20
# Processes taking connections from the same listening sockets: one
# process's threads share one interpreter lock, which on a reader's 16
# connections at once costs tens of microseconds a request.
WORKERS = 4
_F_SETPIPE_SZ = 1031


def _body_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def _read_requests(client, requests):
    """Each request's bytes, with the time its header arrived, into
    requests; None once the client has closed its side."""
    buffered = b""
    try:
        while True:
            end = buffered.find(b"\r\n\r\n")
            if end < 0:
                data = client.recv(1 << 16)
                if not data:
                    return
                buffered += data
                continue
            arrived = time.monotonic()
            size = end + 4 + _body_length(buffered[:end])
            while len(buffered) < size:
                data = client.recv(1 << 16)
                if not data:
                    return
                buffered += data
            requests.put((arrived, buffered[:size]))
            buffered = buffered[size:]
    except (OSError, ValueError):
        pass
    finally:
        requests.put(None)


def _send_requests(requests, upstream, delay):
    try:
        while (item := requests.get()) is not None:
            arrived, data = item
            wait = arrived + delay - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            upstream.sendall(data)
        upstream.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def _copy_answers(upstream, client):
    """Upstream's bytes to the client through a pipe, never through Python."""
    read_end, write_end = os.pipe()
    with contextlib.suppress(OSError):
        fcntl.fcntl(write_end, _F_SETPIPE_SZ, _PIPE_BYTES)
    try:
        while n := os.splice(upstream.fileno(), write_end, _PIPE_BYTES):
            while n:
                n -= os.splice(read_end, client.fileno(), n)
    except OSError:
        pass
    finally:
        os.close(read_end)
        os.close(write_end)
        with contextlib.suppress(OSError):
            client.shutdown(socket.SHUT_RDWR)


def _serve_connection(client, delay, upstream_port):
    with client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        time.sleep(delay)  # the TCP handshake's round trip
        try:
            upstream = socket.create_connection(("127.0.0.1", upstream_port))
        except OSError:
            return
        with upstream:
            upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            requests = queue.Queue()
            threads = [threading.Thread(target=_read_requests, args=(client, requests)),
                       threading.Thread(target=_send_requests, args=(requests, upstream, delay)),
                       threading.Thread(target=_copy_answers, args=(upstream, client))]
            for t in threads:
                t.daemon = True
                t.start()
            threads[2].join()  # upstream closed, or the client went
            with contextlib.suppress(OSError):
                client.shutdown(socket.SHUT_RDWR)
            for t in threads[:2]:
                t.join()


def _accept(listener, delay, upstream_port):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=_serve_connection, args=(client, delay, upstream_port),
                         daemon=True).start()


def _worker(listeners, upstream_port):
    # A worker goes when the proxy goes, even if that one is killed.
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    for ms, listener in listeners:
        threading.Thread(target=_accept, args=(listener, int(ms) / 1000, upstream_port),
                         daemon=True).start()
    threading.Event().wait()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: delay_proxy.py UPSTREAM_PORT MS [MS ...]")
    upstream_port = int(sys.argv[1])
    listeners = [(ms, socket.create_server(("127.0.0.1", 0), backlog=256))
                 for ms in sys.argv[2:]]
    workers = []
    for _ in range(WORKERS):
        pid = os.fork()
        if pid == 0:
            try:
                _worker(listeners, upstream_port)
            finally:
                os._exit(0)
        workers.append(pid)
    print(" ".join(f"{ms}={sock.getsockname()[1]}" for ms, sock in listeners), flush=True)
    # Until standard input closes: the proxy goes when whoever started it goes.
    with contextlib.suppress(OSError, ValueError):
        sys.stdin.buffer.read()
    for pid in workers:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
