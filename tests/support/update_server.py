"""The local HTTPS update server: serves a manifest and files under /tarnwick/files/ on
127.0.0.1, records every request, and lets a test replace any answer with its own.

Served content carries an ETag (a quoted prefix of its digest) and answers "Range: bytes=N-"
(or N-M) with 206 and its Content-Range, or 416 from its end on; an If-Range that names other
content gets all of it with 200. A test schedules one-shot misbehaviour per request in
server.faults[name], a list of the actions below (cut_after, drop, whole, status, throttle,
...), consumed one per request for that name; what each request asked for and got stays in
server.requests.

As a program it serves a folder:  update_server.py --root DIR --certs DIR [--port N]
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import socket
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


def etag(content):
    """The validator the server sends with `content`."""
    return '"' + sha256_hex(content)[:16] + '"'


class Request:
    def __init__(self, name, headers, started):
        self.name = name          # the decoded name under /tarnwick/files/
        self.headers = headers    # list of (name, value) as received
        self.started = started
        self.ended = None
        self.status = None        # the status answered, unless a route wrote it by hand
        self.sent = None          # body bytes handed to the connection, likewise

    def header(self, name):
        """The value of the request header `name` (any case), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


# One-shot answers a test queues in server.faults[name]: each is called with the handler and
# the content the server would have served (None for a name it does not serve).

def cut_after(count):
    """Announces the whole answer (its Content-Length), sends `count` bytes of its body and
    hangs up."""
    return lambda handler, content: handler.serve_content(content, stop_after=count)


def hold_after(count, release):
    """Like cut_after, but waits until the Event `release` is set before hanging up: a body
    that stalls after its first part."""
    return lambda handler, content: handler.serve_content(content, stop_after=count,
                                                          hold=release)


def throttle(rate):
    """The whole answer, its body sent at no more than `rate` bytes a second, as over a slow
    link."""
    return lambda handler, content: handler.serve_content(content, rate=rate)


def drop():
    """Hangs up before any response."""
    return lambda handler, content: handler.hang_up()


def whole():
    """All of the content with 200, whatever Range asked for."""
    return lambda handler, content: handler.serve_content(content, ranges=False)


def range_regardless():
    """Answers the Range as asked even when If-Range names other content, as a server that
    ignores If-Range does."""
    return lambda handler, content: handler.serve_content(content, if_range=False)


def chunked():
    """The answer without a Content-Length, its body in chunks."""
    return lambda handler, content: handler.serve_content(content, chunked=True)


def status(code, body=b"busy, try later", headers=()):
    """Answers `code` with a small body of its own (and any `headers`)."""
    return lambda handler, content: handler.reply(code, body, "text/plain", headers)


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
        record.raw = raw  # the path as requested, its escapes kept
        self.record = record  # routes may add their own timings to it
        with server.lock:
            server.requests.append(record)
            server.in_flight += 1
            server.max_in_flight = max(server.max_in_flight, server.in_flight)
        try:
            route = server.routes.get(name)
            fault = server.next_fault(name)
            if fault is not None:
                fault(self, server.content_of(name) if raw.startswith(PREFIX) else None)
            elif route is not None:
                route(self)
            elif not raw.startswith(PREFIX):
                self.reply(404, b"")
            elif name == "manifest.json":
                self.serve_content(server.content_of(name), content_type="application/json")
            elif name in server.files:
                self.serve_content(server.files[name])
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
        self.record.status = status
        self.wfile.write(body)
        self.wfile.flush()
        self.record.sent = len(body)

    def serve_content(self, content, content_type="application/octet-stream", ranges=True,
                      if_range=True, chunked=False, stop_after=None, hold=None, rate=None):
        """Answers with `content`: the part a Range asks for, or all of it. With `stop_after`
        the body ends after that many bytes and the connection is closed (once `hold`, an
        Event, is set), the head having announced the whole body all the same. With `rate`
        the body goes out at no more than that many bytes a second."""
        tag = etag(content)
        span = self._wanted_span(content, if_range) if ranges else None
        if span == "unsatisfiable":
            self.reply(416, b"", None, [("Content-Range", f"bytes */{len(content)}")])
            return
        headers = [("ETag", tag), ("Accept-Ranges", "bytes")]
        status, body = 200, content
        if span is not None:
            first, last = span
            status, body = 206, content[first:last + 1]
            headers.append(("Content-Range", f"bytes {first}-{last}/{len(content)}"))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.record.status = status
        self.record.sent = 0
        end = len(body) if stop_after is None else min(stop_after, len(body))
        # A throttled body goes in small blocks, each when the rate allows it.
        step = 65536 if rate is None else max(1, min(65536, rate // 20))
        started = time.monotonic()
        try:
            for at in range(0, end, step):
                if rate is not None:
                    time.sleep(max(0.0, started + at / rate - time.monotonic()))
                block = body[at:min(at + step, end)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block) if chunked else block)
                self.record.sent += len(block)
            if chunked and stop_after is None:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except OSError:
            self.close_connection = True
            return
        if stop_after is not None:
            if hold is not None:
                hold.wait(120)
            self.hang_up()

    def _wanted_span(self, content, if_range):
        """(first, last) byte of what the request's Range asks for, None for all of the
        content, or "unsatisfiable" for a start at or past its end."""
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", (self.headers.get("Range") or "").strip())
        if asked is None:
            return None
        if if_range and self.headers.get("If-Range") not in (None, etag(content)):
            return None
        first = int(asked[1])
        last = int(asked[2]) if asked[2] else len(content) - 1
        if first >= len(content) or last < first:
            return "unsatisfiable"
        return first, min(last, len(content) - 1)

    def hang_up(self):
        """Closes the connection at once, without a TLS goodbye, as a dropped one ends."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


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
    manifest: bytes to serve instead of the generated manifest. faults: decoded name -> list
    of one-shot actions (cut_after, drop, ...), each answering one request for that name
    before its route or content does. A test may replace files[name] between requests."""

    def __init__(self, certs, files=None, manifest=None, port=0):
        self.files = dict(files or {})
        self.manifest = manifest
        self.routes = {}
        self.faults = {}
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

    def content_of(self, name):
        """What the server serves as `name` now, or None."""
        if name == "manifest.json":
            return self.manifest if self.manifest is not None else manifest_for(self.files)
        return self.files.get(name)

    def next_fault(self, name):
        with self.lock:
            queued = self.faults.get(name)
            return queued.pop(0) if queued else None

    def for_name(self, name):
        """The requests for `name` so far, in order of arrival."""
        with self.lock:
            return [r for r in self.requests if r.name == name]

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
