"""The tests' web server: nginx behind the fault proxy answers ranges, each
fault does what the range reads are tested against, the access log records
the ranges, and a stopped server leaves no process."""

import http.client
import os
import urllib.parse

import pytest

import remote_server

DATA = bytes(range(256)) * 1024  # 256 KiB
OTHER = b"another file" * 100


@pytest.fixture(scope="module")
def served(remote):
    (remote.root / "data.bin").write_bytes(DATA)
    (remote.root / "other.bin").write_bytes(OTHER)
    return remote


def get(url, first, last, connection=None):
    """(status, headers, body) of a ranged GET; the body as far as it came.
    A connection of its own is closed after it."""
    parts = urllib.parse.urlsplit(url)
    own = connection is None
    connection = connection or http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        connection.request("GET", parts.path, headers={"Range": f"bytes={first}-{last}"})
        response = connection.getresponse()
        try:
            body = response.read()
        except http.client.IncompleteRead as e:
            body = e.partial
        return response.status, dict(response.getheaders()), body
    finally:
        if own:
            connection.close()


@pytest.mark.parametrize("faults, status, body", [
    ("", 206, DATA[100:200]),
    ("delay=30", 206, DATA[100:200]),
    ("status=404", 404, None),
    ("short=10", 206, DATA[100:110]),
    ("norange=1", 200, DATA),
])
def test_one_request(served, faults, status, body):
    got_status, headers, got_body = get(served.url("data.bin", faults), 100, 199)
    assert got_status == status
    if body is not None:
        assert got_body == body
    if status == 206:
        assert headers["Content-Range"] == f"bytes 100-199/{len(DATA)}"


def test_a_counted_fault_then_the_file(served):
    url = served.url("data.bin", "status=503,times=2,tag=counted")
    assert [get(url, 0, 9)[0] for _ in range(3)] == [503, 503, 206]


def test_faults_at_a_rate_hit_some_requests(served):
    url = served.url("data.bin", "status=503,rate=0.5,seed=7,tag=rate")
    statuses = [get(url, 0, 9)[0] for _ in range(40)]
    assert 503 in statuses and 206 in statuses
    again = served.url("data.bin", "status=503,rate=0.5,seed=7,tag=rate2")
    assert [get(again, 0, 9)[0] for _ in range(40)] == statuses  # the seed decides


def test_reset_mid_body(served):
    # The reset can reach the client before the bytes sent ahead of it are
    # read: either way the body does not come whole.
    try:
        status, _, body = get(served.url("data.bin", "reset=1000"), 0, 99999)
    except ConnectionError:
        return
    assert status == 206 and len(body) < 100000


def test_swap_serves_another_file_after_the_first_request(served):
    url = served.url("data.bin", "swap=other.bin,tag=swap")
    first = get(url, 0, 9)
    second = get(url, 0, 9)
    assert first[2] == DATA[:10] and second[2] == OTHER[:10]
    assert first[1]["ETag"] != second[1]["ETag"]


def test_access_log_records_range_and_bytes(served):
    get(served.url("data.bin", "tag=logged"), 5, 1004)
    assert ("GET", "/data.bin", "bytes=5-1004", 206, 1000) in served.requests()


def test_stops_leaving_no_process(remote):
    with remote_server.RemoteServer(remote.root) as server:
        pid = server.nginx.process.pid
        assert get(server.direct_url("missing"), 0, 1)[0] == 404
    assert server.nginx.process.returncode is not None
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)
    assert not server.nginx.tmp.exists()
