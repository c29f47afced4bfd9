"""The local HTTPS update server: serves a manifest and files under /tarnwick/files/ on
127.0.0.1, records every request, and lets a test replace any answer with its own.

As a program it serves a folder:  update_server.py --root DIR --certs DIR [--port N]
"""
import argparse
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

PREFIX = "/tarnwick/files/"


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def manifest_for(files):
    """The manifest text (bytes) for a dict of manifest path -> content."""
    return json.dumps({"files": {p: {"hash": sha256_hex(c)} for p, c in files.items()}},
                      indent=2).encode()


class Request:
    def __init__(self, name, headers, started):
        self.name = name          # the decoded name under /tarnwick/files/
        self.headers = headers    # list of (name, value) as received
        self.started = started
        self.ended = None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.owner
        raw = self.path.split("?", 1)[0]
        # A request line may carry the absolute form ("GET https://host:port/path"), as
        # WinHTTP under Wine sends it inside a proxy's tunnel; HTTP/1.1 servers must take it.
        if raw.startswith(("https://", "http://")):
            raw = "/" + raw.split("://", 1)[1].partition("/")[2]
        name = urllib.parse.unquote(raw[len(PREFIX):]) if raw.startswith(PREFIX) else raw
        record = Request(name, list(self.headers.items()), time.monotonic())
        self.record = record  # routes may add their own timings to it
        with server.lock:
            server.requests.append(record)
            server.in_flight += 1
            server.max_in_flight = max(server.max_in_flight, server.in_flight)
        try:
            route = server.routes.get(name)
            if route is not None:
                route(self)
            elif not raw.startswith(PREFIX):
                self.reply(404, b"")
            elif name == "manifest.json":
                body = server.manifest if server.manifest is not None else manifest_for(server.files)
                self.reply(200, body, "application/json")
            elif name in server.files:
                self.reply(200, server.files[name])
            else:
                self.reply(404, b"<html><body>404 Not Found</body></html>", "text/html")
        finally:
            with server.lock:
                server.in_flight -= 1
                record.ended = time.monotonic()

    def reply(self, status, body, content_type="application/octet-stream", headers=()):
        """Sends a whole response."""
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


class _TLSServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        super().__init__(address, _Handler)
        self.context = context

    def get_request(self):
        sock, addr = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # dropped connections are part of the tests


class UpdateServer:
    """files: manifest path -> bytes. routes: decoded name -> callable(handler), where the
    handler has .reply(status, body, content_type, headers) and the raw .wfile/.connection.
    manifest: bytes to serve instead of the generated manifest."""

    def __init__(self, certs, files=None, manifest=None, port=0):
        self.files = dict(files or {})
        self.manifest = manifest
        self.routes = {}
        self.requests = []
        self.in_flight = 0
        self.max_in_flight = 0
        self.lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certs["cert"], certs["key"])
        self._server = _TLSServer(("127.0.0.1", port), context)
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def host(self):
        return f"localhost:{self.port}"

    def names(self):
        """The names requested so far, in order of arrival."""
        with self.lock:
            return [r.name for r in self.requests]

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()


def files_of_folder(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, root).replace(os.sep, "/")] = f.read()
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder of the complete installation")
    parser.add_argument("--certs", required=True, help="folder to hold the throwaway CA")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    options = parser.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from certs import make_certs
    certs = make_certs(options.certs)
    files = files_of_folder(options.root)
    # Digested once: the published files do not change while the server runs.
    server = UpdateServer(certs, files, manifest=manifest_for(files), port=options.port).start()
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as f:
            f.write(str(server.port))
        os.replace(options.port_file + ".tmp", options.port_file)
    print(f"serving {options.root} on https://{server.host}{PREFIX}", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        server.stop()


if __name__ == "__main__":
    main()
