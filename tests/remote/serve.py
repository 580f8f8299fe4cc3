"""Serves a folder over HTTP for the C++ tests: nginx and the fault proxy
(remote_server.py). Prints one line, "<nginx port> <proxy port> <access
log> <nginx HTTPS port> <its certificate> <the /private/ token>", once both
listen, and stops both when its standard input closes,
so that they go when the test process goes, however it ends.

    /usr/bin/python3 tests/remote/serve.py FOLDER
"""

import signal
import sys

import remote_server


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: serve.py FOLDER")
    signal.signal(signal.SIGTERM, lambda *_: sys.stdin.close())
    with remote_server.RemoteServer(sys.argv[1]) as server:
        print(server.nginx.port, server.proxy.port, server.nginx.access_log, server.nginx.tls_port,
              server.cert_file, remote_server.PRIVATE_TOKEN, flush=True)
        try:
            sys.stdin.buffer.read()
        except (OSError, ValueError):
            pass


if __name__ == "__main__":
    main()
