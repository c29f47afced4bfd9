"""nginx on loopback serving a folder under /tarnwick/files/ over HTTPS with HTTP/2, with
everything it writes (pid, logs, temp files) in a temporary prefix folder.

nginx decodes the request path before it maps it onto the folder, so the single segment
data%2Fmaps%2Fx.pak is served from DIR/data/maps/x.pak.

As a program:  nginx.py --root DIR --certs DIR [--port N] [--port-file F] [--log-file F]
(the log file becomes a link to nginx's access log)
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

PREFIX = "/tarnwick/files/"
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

_CONFIG = """\
daemon off;
master_process off;
worker_processes 1;
{user}
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    types {{ application/json json; }}
    default_type application/octet-stream;
    log_format requests '$request_time $status $body_bytes_sent $server_protocol "$request" "$http_range" $connection';
    access_log {prefix}/access.log requests;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    sendfile on;
{quota}    server {{
        listen 127.0.0.1:{port} ssl http2;
        server_name localhost;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        location {files} {{ alias {root}/; }}
{whole_only}    }}
}}
"""


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """certs: the dict of certs.make_certs. root: the folder served as /tarnwick/files/."""

    def __init__(self, certs, root, port=0, requests_per_connection=None, whole_only=()):
        """requests_per_connection: how many requests one connection serves before nginx
        ends it (HTTP/1.1 and HTTP/2); nginx's own default (1,000) when None, as studios
        run it. whole_only: paths below root whose every answer is the whole file with
        status 200, whatever Range asks (nginx's `max_ranges 0`), as some hosts do."""
        self.certs = certs
        self.whole_only = list(whole_only)
        self.requests_per_connection = requests_per_connection
        self.root = os.path.abspath(root)
        self.port = port
        self.prefix = None
        self.proc = None

    def _command(self, port):
        """Writes the configuration for `port` into the prefix; the command that serves it."""
        config = os.path.join(self.prefix, "nginx.conf")
        with open(config, "w") as f:
            # Temp folders are private to their owner, so a root nginx keeps its workers
            # as root instead of switching to an account that could not read them.
            f.write(_CONFIG.format(
                user="user root;" if os.geteuid() == 0 else "",
                prefix=self.prefix, port=port, cert=self.certs["cert"],
                key=self.certs["key"], files=PREFIX, root=self.root, quota=self._quota(),
                whole_only=self._whole_only()))
        return [NGINX, "-p", self.prefix + "/", "-c", config]

    def _whole_only(self):
        return "".join(
            f"        location = {PREFIX}{path} {{ alias {self.root}/{path}; max_ranges 0; }}\n"
            for path in self.whole_only)

    def _quota(self):
        if self.requests_per_connection is None:
            return ""
        n = self.requests_per_connection
        return f"    keepalive_requests {n};\n    http2_max_requests {n};\n"

    @property
    def host(self):
        return f"localhost:{self.port}"

    @property
    def access_log(self):
        return os.path.join(self.prefix, "access.log")

    def start(self, timeout=30):
        self.prefix = tempfile.mkdtemp(prefix="tarnwick-nginx-")
        # A port picked here may be taken by someone else before nginx binds it; try again.
        for _ in range(5):
            port = self.port or _free_port()
            self.proc = subprocess.Popen(self._command(port), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self._wait_listening(port, timeout):
                self.port = port
                return self
            error = self._stop_process()
            if self.port or "Address already in use" not in error:
                raise RuntimeError(f"nginx did not start: {error}")
        raise RuntimeError("nginx found no free port")

    def _wait_listening(self, port, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def _stop_process(self):
        if self.proc is None:
            return ""
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            _, err = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
        self.proc = None
        log = ""
        try:
            with open(os.path.join(self.prefix, "error.log"), errors="replace") as f:
                log = f.read()
        except OSError:
            pass
        return (err or b"").decode(errors="replace") + log

    def protocols(self):
        """The protocol of every request logged so far (e.g. "HTTP/2.0")."""
        with open(self.access_log) as f:
            return [line.split()[3] for line in f if line.strip()]

    def connections(self):
        """The connection (nginx's serial number) of every request logged so far."""
        with open(self.access_log) as f:
            return [line.split()[-1] for line in f if line.strip()]

    def body_bytes(self):
        """(status, body bytes sent, path below /tarnwick/files/, decoded) of every request
        logged so far."""
        from urllib.parse import unquote
        out = []
        with open(self.access_log) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 7:
                    continue
                target = fields[5]
                if target.startswith(PREFIX):
                    out.append((int(fields[1]), int(fields[2]), unquote(target[len(PREFIX):])))
        return out

    def ranges(self):
        """(status, body bytes sent, path below /tarnwick/files/, decoded, the Range header or
        None) of every request logged so far."""
        from urllib.parse import unquote
        out = []
        with open(self.access_log) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 8 or not fields[5].startswith(PREFIX):
                    continue
                asked = fields[7].strip('"')
                out.append((int(fields[1]), int(fields[2]), unquote(fields[5][len(PREFIX):]),
                            None if asked == "-" else asked))
        return out

    def stop(self):
        self._stop_process()
        if self.prefix:
            shutil.rmtree(self.prefix, ignore_errors=True)
            self.prefix = None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder served as /tarnwick/files/")
    parser.add_argument("--certs", required=True, help="folder to hold the throwaway CA")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument("--log-file", help="made a link to nginx's access log")
    options = parser.parse_args()
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from certs import make_certs
    server = Nginx(make_certs(options.certs), options.root, options.port).start()
    if options.log_file:
        if os.path.lexists(options.log_file):
            os.remove(options.log_file)
        os.symlink(server.access_log, options.log_file)
    if options.port_file:
        with open(options.port_file + ".tmp", "w") as f:
            f.write(str(server.port))
        os.replace(options.port_file + ".tmp", options.port_file)
    print(f"nginx serving {options.root} on https://{server.host}{PREFIX}", flush=True)
    stop = threading.Event()
    import signal
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    try:
        while not stop.wait(0.5):
            if server.proc.poll() is not None:
                print("nginx ended", file=sys.stderr)
                return 1
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
