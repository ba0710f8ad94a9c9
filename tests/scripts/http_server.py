"""A threaded HTTP server on 127.0.0.1 for the HTTP client's tests.

Use as a context manager (`with HttpServer() as srv: srv.url("/hello")`),
optionally with TLS on a self-signed certificate made for the run, or run
it as a program, `http_server.py PORTFILE`: it writes its port to PORTFILE
and serves until standard input closes (the unit tests start it that way).

Routes:
  /hello            200 "hello world" with the header "X-Test: yes"
  /echo             the request back: "METHOD path", the request's header
                    lines, an empty line, then the request body
  /status/N         status N with the body "status N"
  /redirect         302 to /hello with the body "moved"
  /cut              announces 1000 bytes, sends 10 and hangs up
  /silent           reads the request and never answers
  /slow?ms=N&id=X   answers X after N milliseconds
  /bytes?n=N        N bytes of the pattern 0, 1, ..., 255, 0, 1, ...
  /stream?n=N       the same bytes with no length announced, ended by
                    closing the connection
"""
import http.server
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def pattern(n):
    whole = bytes(range(256))
    return (whole * (n // 256 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.requests.append((self.command, self.path, str(self.headers), body))
        path = url.path
        if path == "/hello":
            self.answer(200, b"hello world", [("X-Test", "yes")])
        elif path == "/echo":
            head = "%s %s\n%s" % (self.command, self.path, str(self.headers).replace("\r\n", "\n"))
            self.answer(200, head.encode("latin-1") + body)
        elif path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            self.answer(code, b"status %d" % code)
        elif path == "/redirect":
            self.answer(302, b"moved", [("Location", "/hello")])
        elif path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/silent":
            self.server.stopping.wait(60)
            self.close_connection = True
        elif path == "/slow":
            time.sleep(int(query.get("ms", "100")) / 1000.0)
            self.answer(200, query.get("id", "").encode())
        elif path == "/bytes":
            self.answer(200, pattern(int(query["n"])))
        elif path == "/stream":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(pattern(int(query["n"])))
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading at its limit
            self.close_connection = True
        else:
            self.answer(404, b"no such page")

    do_GET = do_POST = do_PUT = do_DELETE = serve


class HttpServer:
    def __init__(self, tls=False):
        self.tls = tls

    def __enter__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.requests = []
        self.server.stopping = threading.Event()
        self.folder = None
        if self.tls:
            self.folder = tempfile.mkdtemp(prefix="zorvek-tls-")
            self.cert = os.path.join(self.folder, "cert.pem")
            key = os.path.join(self.folder, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                            "-keyout", key, "-out", self.cert], check=True, capture_output=True)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(self.cert, key)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % ("https" if self.tls else "http", self.port, path)

    @property
    def requests(self):
        return self.server.requests

    def __exit__(self, *exc):
        self.server.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


def closed_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


if __name__ == "__main__":
    with HttpServer() as srv:
        with open(sys.argv[1] + ".tmp", "w") as f:
            f.write(str(srv.port))
        os.rename(sys.argv[1] + ".tmp", sys.argv[1])
        sys.stdin.read()
