"""Helpers for bench/bigfile.sh, one subcommand each:

    bigfile.py files SERVED MIB PATH...
        writes each PATH under SERVED, MIB MiB of incompressible bytes (a random 1 MiB block,
        rotated differently for every MiB), and SERVED/manifest.json with their "hash" and
        "size", digests taken as the bytes are written.
    bigfile.py nginx --root DIR --certs DIR --port-file F --log-file F
        nginx on loopback (tests/support/nginx.py), refusing to run unless its configuration
        leaves nginx's default request quotas and timeouts alone. The log file becomes a link
        to its access log; runs until SIGTERM.
    bigfile.py cutting --root DIR --certs DIR --port-file F --log-file F --cut BYTES
        an HTTPS server (HTTP/1.1) serving DIR under /tarnwick/files/ with an ETag, honouring
        "Range: bytes=N-" and If-Range, that drops the connection, without a TLS goodbye,
        after BYTES of any response body. Logs "status first-byte body-bytes name" per request.
    bigfile.py kill-half FOLDER SIZE COMMAND
        runs COMMAND (in the current folder) and kills it (SIGKILL) once a staging file
        (.tarnwick-*.part) in FOLDER holds half of SIZE bytes; prints the bytes it kept.
    bigfile.py sent LOG SKIP
        body bytes of the requests in nginx's access log LOG after its first SKIP lines:
        prints "total file_requests statuses".
"""
import hashlib
import http.server
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support")
MIB = 1 << 20
PREFIX = "/tarnwick/files/"

# Directives that would move nginx off its default request quotas and timeouts.
_QUOTAS = re.compile(
    r"^[ \t]*(keepalive_requests|keepalive_timeout|keepalive_time|http2_max_requests|"
    r"http2_max_concurrent_streams|http2_recv_timeout|http2_idle_timeout|send_timeout|"
    r"client_header_timeout|client_body_timeout|lingering_time|lingering_timeout|"
    r"reset_timedout_connection)\b[^\n]*\n", re.M)


def write_files(served, mib, paths):
    manifest = {}
    for path in paths:
        full = os.path.join(served, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        block = os.urandom(MIB)
        digest = hashlib.sha256()
        with open(full, "wb") as f:
            for i in range(mib):
                # 7919 is prime, so no two MiB of a file share a rotation.
                turn = i * 7919 % MIB
                chunk = block[turn:] + block[:turn]
                digest.update(chunk)
                f.write(chunk)
        manifest[path] = {"hash": digest.hexdigest(), "size": mib * MIB}
    with open(os.path.join(served, "manifest.json"), "w") as f:
        json.dump({"files": manifest}, f)


def stop_signal():
    """An Event set by SIGTERM or SIGINT, taken before a server starts so that an early stop
    still runs its cleanup."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    return stop


def wait_for(stop, alive=lambda: True):
    while not stop.wait(0.5):
        if not alive():
            return 1
    return 0


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def run_nginx(options):
    sys.path.insert(0, SUPPORT)
    from certs import make_certs
    from nginx import Nginx
    stop = stop_signal()
    server = Nginx(make_certs(options.certs), options.root).start()
    try:
        with open(os.path.join(server.prefix, "nginx.conf")) as f:
            moved = [match[0].strip() for match in _QUOTAS.finditer(f.read())]
        if moved:
            sys.exit("nginx would not run with its default request quotas and timeouts: "
                     + " ".join(moved))
        if os.path.lexists(options.log_file):
            os.remove(options.log_file)
        os.symlink(server.access_log, options.log_file)
        write_atomically(options.port_file, str(server.port))
        return wait_for(stop, lambda: server.proc.poll() is None)
    finally:
        server.stop()


class _CuttingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server
        raw = urllib.parse.urlsplit(self.path).path
        name = urllib.parse.unquote(raw[len(PREFIX):]) if raw.startswith(PREFIX) else ""
        full = os.path.realpath(os.path.join(server.root, name))
        if not name or not full.startswith(server.root + os.sep) or not os.path.isfile(full):
            return self._whole(404, b"not found")
        stat = os.stat(full)
        size = stat.st_size
        tag = f'"{size:x}-{stat.st_mtime_ns:x}"'
        first, status = 0, 200
        asked = re.fullmatch(r"bytes=(\d+)-", (self.headers.get("Range") or "").strip())
        if asked and self.headers.get("If-Range") in (None, tag):
            first, status = int(asked[1]), 206
            if first >= size:
                return self._whole(416, b"", [("Content-Range", f"bytes */{size}")])
        self.send_response(status)
        self.send_header("Content-Length", str(size - first))
        self.send_header("ETag", tag)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", f"bytes {first}-{size - 1}/{size}")
        self.end_headers()
        sent = 0
        try:
            with open(full, "rb") as f:
                f.seek(first)
                while sent < server.cut:
                    block = f.read(min(MIB, server.cut - sent))
                    if not block:
                        break
                    self.wfile.write(block)
                    sent += len(block)
        except OSError:
            self.close_connection = True
        server.log(f"{status} {first} {sent} {name}")
        if first + sent < size:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _whole(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)
        self.server.log(f"{status} 0 {len(body)} {urllib.parse.urlsplit(self.path).path}")


class _CuttingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, root, context, cut, log_file):
        super().__init__(("127.0.0.1", 0), _CuttingHandler)
        self.root, self.context, self.cut = os.path.realpath(root), context, cut
        self._log, self._lock = open(log_file, "a"), threading.Lock()

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, not the accepting one.
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-body are expected

    def log(self, line):
        with self._lock:
            self._log.write(line + "\n")
            self._log.flush()


def run_cutting(options):
    sys.path.insert(0, SUPPORT)
    from certs import make_certs
    stop = stop_signal()
    certs = make_certs(options.certs)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certs["cert"], certs["key"])
    context.set_alpn_protocols(["http/1.1"])
    server = _CuttingServer(options.root, context, options.cut, options.log_file)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    write_atomically(options.port_file, str(server.server_address[1]))
    try:
        return wait_for(stop)
    finally:
        server.shutdown()
        server.server_close()


def kill_half(folder, size, command):
    proc = subprocess.Popen(["bash", "-c", "exec " + command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def staged():
        try:
            return [os.path.join(folder, n) for n in os.listdir(folder)
                    if n.startswith(".tarnwick-") and n.endswith(".part")]
        except FileNotFoundError:
            return []

    while proc.poll() is None:
        parts = staged()
        if parts and os.path.getsize(parts[0]) >= size // 2:
            proc.kill()
            break
        time.sleep(0.002)
    if proc.wait() != -signal.SIGKILL:
        sys.exit(f"the run ended on its own (status {proc.returncode}) before it was killed")
    parts = staged()
    if len(parts) != 1:
        sys.exit(f"expected one staging file after the kill, found {len(parts)}")
    print(os.path.getsize(parts[0]))


_LOG_LINE = re.compile(r'^\S+ (\d+) (\d+) \S+ "(\S+) (\S+)')


def sent(log, skip):
    total, files, statuses = 0, 0, []
    with open(log) as f:
        for line in list(f)[skip:]:
            match = _LOG_LINE.match(line)
            if not match:
                continue
            total += int(match[2])
            statuses.append(f"{match[4].rsplit('/', 1)[-1]}:{match[1]}")
            if not match[4].endswith("manifest.json"):
                files += 1
    print(total, files, ",".join(statuses))


def main(argv):
    import argparse
    if argv and argv[0] == "files":
        return write_files(argv[1], int(argv[2]), argv[3:])
    if argv and argv[0] == "kill-half":
        return kill_half(argv[1], int(argv[2]), argv[3])
    if argv and argv[0] == "sent":
        return sent(argv[1], int(argv[2]))
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=["nginx", "cutting"])
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log-file", required=True)
    parser.add_argument("--cut", type=int, default=64 * MIB)
    options = parser.parse_args(argv)
    options.root, options.certs = os.path.abspath(options.root), os.path.abspath(options.certs)
    return run_nginx(options) if options.mode == "nginx" else run_cutting(options)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
