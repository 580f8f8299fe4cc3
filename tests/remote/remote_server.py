"""A web server for the tests that read over HTTP: nginx on 127.0.0.1 serving
one folder, and in front of it a proxy of our own that injects faults.

nginx runs unprivileged, from a config written into a temporary folder that
also holds its pid file and logs; its access log records each request's
Range header, status, the body bytes sent and the serial number of the
connection it came on, one tab-separated line each.

The proxy passes requests on to nginx over kept-alive connections. A path
of the form /_f/<faults>/<file> asks for faults on the way, <faults> being
comma-separated key=value pairs:

  delay=MS       wait MS milliseconds before answering
  status=CODE    answer CODE (503, 429, 404, ...) instead of passing it on
  reset=BYTES    send the headers and BYTES of the body, then reset the
                 connection (TCP RST)
  short=BYTES    send only BYTES of the body, with a Content-Length that
                 says so (the Content-Range still names the whole range)
  norange=1      drop the Range header: nginx answers 200 with the whole file
  swap=PATH      after the first request, serve PATH in place of the file
  times=N        only the first N requests of this fault string get the
                 status, reset or short fault (the default: every request)
  rate=P         each request gets it with probability P (random, seeded
                 by seed=S, the default 1), counted within times

Counters are kept per fault string, so that a test with a fault string of
its own (add tag=NAME) starts from zero.

nginx also serves the folder over HTTPS on a port of its own, with a
certificate made at start for 127.0.0.1 (its address only, no host name)
that signs itself, cert_file: a client that trusts that file verifies the
server. And under /private/ it serves the folder again to a client that
sends "Authorization: Bearer " + PRIVATE_TOKEN, and answers 403 to others.

Used as a program (serve.py) by the C++ tests, and imported by the Python
tests' fixtures. Standard library only.
"""

import contextlib
import ctypes
import http.client
import http.server
import os
import pathlib
import random
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
OPENSSL = shutil.which("openssl") or "/usr/bin/openssl"
PRIVATE_TOKEN = "ovlen-test-token-5f2c9a"

_CONFIG = """\
daemon off;
master_process off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log info;
events {{ worker_connections 256; }}
http {{
  types {{ image/tiff tif tiff; }}
  default_type application/octet-stream;
  log_format ranges '$request_method\\t$uri\\t$http_range\\t$status\\t$body_bytes_sent\\t$connection';
  access_log {tmp}/access.log ranges;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  sendfile on;
  keepalive_requests 10000;
  server {{
    listen 127.0.0.1:{port};
    listen 127.0.0.1:{tls_port} ssl;
    ssl_certificate {tmp}/cert.pem;
    ssl_certificate_key {tmp}/key.pem;
    root {root};
    location /private/ {{
      if ($http_authorization != "Bearer {token}") {{ return 403; }}
      alias {root}/;
    }}
  }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # nginx goes when whoever started it goes, even if that one is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Nginx:
    """nginx serving root on 127.0.0.1:port until stop()."""

    def __init__(self, root):
        self.root = pathlib.Path(root).resolve()
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="ovlen-nginx-"))
        self.process = None
        self.port = None
        self.tls_port = None

    @property
    def cert_file(self):
        return self.tmp / "cert.pem"

    @property
    def access_log(self):
        return self.tmp / "access.log"

    def start(self):
        # nginx runs as whoever runs the tests, in one process: the folders it
        # serves may be private to them (a clone in a temporary folder of
        # mode 0700, as CI makes), which another user could not read. It
        # listens on 127.0.0.1 only.
        self._make_certificate()
        for _ in range(5):  # a free port can be taken before nginx binds it
            self.port, self.tls_port = free_port(), free_port()
            conf = self.tmp / "nginx.conf"
            conf.write_text(_CONFIG.format(tmp=self.tmp, port=self.port, tls_port=self.tls_port,
                                           root=self.root, token=PRIVATE_TOKEN))
            self.process = subprocess.Popen(
                [NGINX, "-p", str(self.tmp), "-c", str(conf), "-e", str(self.tmp / "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=_die_with_parent)
            if self._wait_listening():
                return self
            self.process.wait()
        raise RuntimeError("nginx did not start:\n" + self.error_text())

    def _make_certificate(self):
        # A P-256 key: made in milliseconds, where RSA takes a while.
        made = subprocess.run(
            [OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", str(self.tmp / "key.pem"), "-out", str(self.cert_file),
             "-days", "7", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
            check=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True)
        if made.returncode != 0:
            raise RuntimeError("openssl did not make the test certificate:\n" + made.stderr)

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        waiting = [self.port, self.tls_port]
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            with contextlib.suppress(OSError), socket.create_connection(
                    ("127.0.0.1", waiting[0]), timeout=1):
                waiting.pop(0)
                if not waiting:
                    return True
                continue
            time.sleep(0.02)
        return False

    def error_text(self):
        path = self.tmp / "error.log"
        return path.read_text() if path.exists() else ""

    def requests(self):
        """The access log once it has stopped growing: (method, path, range,
        status, bytes sent). nginx writes a request's line once its last byte
        has gone out, which the client may have read before."""
        self._await_settled_log()
        if not self.access_log.exists():
            return []
        rows = []
        for line in self.access_log.read_text().splitlines():
            method, uri, rng, status, sent = line.split("\t")[:5]
            rows.append((method, uri, "" if rng == "-" else rng, int(status), int(sent)))
        return rows

    def _await_settled_log(self):
        def size():
            return self.access_log.stat().st_size if self.access_log.exists() else 0
        last, quiet_since = size(), time.monotonic()
        deadline = quiet_since + 2
        while time.monotonic() < deadline and time.monotonic() - quiet_since < 0.05:
            time.sleep(0.005)
            now = size()
            if now != last:
                last, quiet_since = now, time.monotonic()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # graceful: finish, close the logs
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def parse_faults(text):
    faults = {}
    for pair in filter(None, text.split(",")):
        key, _, value = pair.partition("=")
        faults[key] = value
    return faults


class _FaultState:
    """Per fault string: how many requests it has seen, its random stream."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = {}
        self.faulted = {}
        self.rngs = {}

    def next(self, key, faults):
        """(how many requests came before this one, whether it gets the fault)."""
        with self.lock:
            n = self.seen.get(key, 0)
            self.seen[key] = n + 1
            hit = True
            if "rate" in faults:
                rng = self.rngs.setdefault(key, random.Random(int(faults.get("seed", "1"))))
                hit = rng.random() < float(faults["rate"])
            if hit and "times" in faults:
                hit = self.faulted.get(key, 0) < int(faults["times"])
            if hit:
                self.faulted[key] = self.faulted.get(key, 0) + 1
            return n, hit


_HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "te", "upgrade",
                "proxy-connection", "trailer"}


class _ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: with Nagle's algorithm the body
    # would wait for the client's delayed ACK of the headers, some 20-40 ms.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self._forward()

    def do_GET(self):
        self._forward()

    def finish(self):
        # The upstream connection goes with the client's; left to the
        # garbage collector it warns (ResourceWarning) in whatever test
        # happens to run then.
        if getattr(self, "_connection", None) is not None:
            self._connection.close()
            self._connection = None
        super().finish()

    def _upstream(self):
        if getattr(self, "_connection", None) is None:
            self._connection = http.client.HTTPConnection("127.0.0.1", self.server.upstream_port,
                                                          timeout=30)
        return self._connection

    def _forward(self):
        path, faults, key = self.path, {}, ""
        if path.startswith("/_f/"):
            key, _, rest = path[len("/_f/"):].partition("/")
            faults, path = parse_faults(key), "/" + rest
        seen, hit = self.server.state.next(key, faults)
        if "delay" in faults:
            time.sleep(int(faults["delay"]) / 1000)
        if "swap" in faults and seen > 0:
            path = "/" + faults["swap"].lstrip("/")
        if hit and "status" in faults:
            self._answer_status(int(faults["status"]))
            return
        headers = {k: v for k, v in self.headers.items() if k.lower() not in _HOP_HEADERS}
        if faults.get("norange"):
            headers = {k: v for k, v in headers.items()
                       if k.lower() not in ("range", "if-range", "if-match")}
        try:
            upstream = self._upstream()
            upstream.request(self.command, path, headers=headers)
            response = upstream.getresponse()
            body = response.read()
        except (OSError, http.client.HTTPException):
            self._connection = None
            self._answer_status(502)
            return
        out = [(k, v) for k, v in response.getheaders() if k.lower() not in _HOP_HEADERS
               and k.lower() != "content-length"]
        send = body
        if hit and "short" in faults:
            send = body[:int(faults["short"])]
        self.send_response(response.status, response.reason)
        for k, v in out:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(send)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if hit and "reset" in faults:
            self.wfile.write(send[:int(faults["reset"])])
            self.wfile.flush()
            self._reset()
            return
        self.wfile.write(send)

    def _answer_status(self, code):
        body = f"fault {code}\n".encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        if code in (429, 503):
            self.send_header("Retry-After", "0")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _reset(self):
        # SO_LINGER with a zero timeout: close() sends RST, not FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True
        self.connection.close()


class FaultProxy(socketserver.ThreadingTCPServer):
    """The fault-injecting proxy on 127.0.0.1:port in front of upstream_port."""

    daemon_threads = True
    # A read opens a connection for each range it fetches at once; past the
    # listen backlog a connection's SYN is dropped and comes again a second
    # later.
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, upstream_port):
        super().__init__(("127.0.0.1", 0), _ProxyHandler)
        self.upstream_port = upstream_port
        self.state = _FaultState()
        self.port = self.server_address[1]
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def handle_error(self, request, client_address):
        # A client that gives up on an answer (a timeout the test asked
        # for) is no fault of the proxy's.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def stop(self):
        self.shutdown()
        self.server_close()
        self.thread.join()


class RemoteServer:
    """nginx and the proxy in front of it, as one: a context manager."""

    def __init__(self, root):
        self.nginx = Nginx(root)
        self.proxy = None

    def __enter__(self):
        self.nginx.start()
        try:
            self.proxy = FaultProxy(self.nginx.port).start()
        except BaseException:
            self.nginx.stop()
            raise
        return self

    def __exit__(self, *exc):
        if self.proxy:
            self.proxy.stop()
        self.nginx.stop()

    def url(self, name, faults=""):
        """The URL of a served file through the proxy, with faults if given."""
        prefix = f"/_f/{faults}" if faults else ""
        return f"http://127.0.0.1:{self.proxy.port}{prefix}/{str(name).lstrip('/')}"

    def direct_url(self, name):
        """The URL of a served file straight from nginx."""
        return f"http://127.0.0.1:{self.nginx.port}/{str(name).lstrip('/')}"

    def https_url(self, name, host="127.0.0.1"):
        """The URL of a served file from nginx over HTTPS (the certificate,
        cert_file, is for 127.0.0.1: another host name fails verification)."""
        return f"https://{host}:{self.nginx.tls_port}/{str(name).lstrip('/')}"

    @property
    def cert_file(self):
        return self.nginx.cert_file

    def requests(self):
        return self.nginx.requests()
