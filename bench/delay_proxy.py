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
* The answers pass through unchanged and unparsed, as fast as asyncio
  copies them; the body's transfer time is the loopback's.

The tests' fault proxy (tests/remote/remote_server.py) parses and buffers
every answer in a thread, which costs it about 2 ms a request on
loopback; this one forwards bytes and parses only the requests' headers.
Standard library only.
"""

import asyncio
import socket
import sys

_CHUNK = 1 << 20


def _no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def _body_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


async def _read_requests(reader, queue):
    """Each request's bytes with the time its header arrived; None at the end."""
    loop = asyncio.get_running_loop()
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            arrived = loop.time()
            body = await reader.readexactly(_body_length(head))
            await queue.put((arrived, head + body))
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ValueError):
        pass
    finally:
        await queue.put(None)


async def _send_requests(queue, upstream, delay):
    loop = asyncio.get_running_loop()
    while (item := await queue.get()) is not None:
        arrived, data = item
        wait = arrived + delay - loop.time()
        if wait > 0:
            await asyncio.sleep(wait)
        upstream.write(data)
        await upstream.drain()
    if upstream.can_write_eof():
        upstream.write_eof()


async def _copy(reader, writer):
    try:
        while data := await reader.read(_CHUNK):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def _serve_connection(client_reader, client_writer, delay, upstream_port):
    _no_delay(client_writer)
    try:
        if delay > 0:
            await asyncio.sleep(delay)  # the TCP handshake's round trip
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    _no_delay(up_writer)
    queue = asyncio.Queue()
    answers = asyncio.create_task(_copy(up_reader, client_writer))
    try:
        await asyncio.gather(_read_requests(client_reader, queue),
                             _send_requests(queue, up_writer, delay))
    except ConnectionError:
        pass
    await answers
    up_writer.close()


async def _main(upstream_port, delays_ms):
    servers = []
    for ms in delays_ms:
        server = await asyncio.start_server(
            lambda r, w, d=ms / 1000: _serve_connection(r, w, d, upstream_port),
            "127.0.0.1", 0, limit=1 << 16)
        servers.append((ms, server))
    print(" ".join(f"{ms}={s.sockets[0].getsockname()[1]}" for ms, s in servers), flush=True)
    loop = asyncio.get_running_loop()
    # Until standard input closes: the process goes when whoever started it goes.
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    for _, server in servers:
        server.close()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: delay_proxy.py UPSTREAM_PORT MS [MS ...]")
    asyncio.run(_main(int(sys.argv[1]), [int(ms) for ms in sys.argv[2:]]))


if __name__ == "__main__":
    main()
