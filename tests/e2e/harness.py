"""What the end-to-end suites share: the built program, a throwaway CA, the local update
server, temporary installation folders, and runs in a pipe or in a pseudo-terminal."""
import atexit
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from certs import make_certs  # noqa: E402
from update_server import UpdateServer, manifest_for, sha256_hex  # noqa: E402,F401

BIN = os.environ.get("TARNWICK_BIN") or os.path.join(HERE, "..", "..", "build", "release",
                                                     "tarnwick-updater")
# What runs the program, before its path: Wine for the Windows build ("/usr/lib/wine/wine64").
RUNNER = os.environ.get("TARNWICK_RUNNER", "").split()
WINDOWS = BIN.endswith(".exe")

_certs = None


def certs():
    """One CA per test process, removed with its private keys when the process ends; the
    Windows program finds it in the Wine prefix's store."""
    global _certs
    if _certs is None:
        folder = tempfile.mkdtemp(prefix="tarnwick-certs-")
        atexit.register(shutil.rmtree, folder, True)
        _certs = make_certs(folder)
        if WINDOWS:
            trust_in_wine(_certs["ca"])
    return _certs


def wine(*args, check=True):
    """Runs a Wine program (such as reg) in the build's prefix, quietly."""
    return subprocess.run([*RUNNER, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=check)


def trust_in_wine(ca_pem):
    """Adds the CA to the current user's root store of the Wine prefix, for this test process
    alone, and removes it when the process ends. Wine reads no SSL_CERT_FILE."""
    import atexit
    import hashlib
    import struct
    der = subprocess.run(["openssl", "x509", "-in", ca_pem, "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE).stdout
    key = ("HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
           hashlib.sha1(der).hexdigest().upper())
    # The store's property format: the encoded certificate is property 32, one entry.
    blob = struct.pack("<III", 32, 1, len(der)) + der
    wine("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
    atexit.register(wine, "reg", "delete", key, "/f", check=False)


def console_text(text):
    """Text as a Windows console under Wine shows it on a pseudo-terminal: characters outside
    the Basic Multilingual Plane (the step emoji) arrive as two U+FFFD however they are
    written, a limit of Wine's console, not of the program (pipes and files get exact bytes).
    Elsewhere the text is unchanged."""
    if not WINDOWS:
        return text
    if isinstance(text, bytes):
        return console_text(text.decode("utf-8")).encode("utf-8")
    return "".join("\ufffd\ufffd" if ord(c) > 0xFFFF else c for c in text)


def _from_wine_console(shown):
    """What Wine's console adds around every write on a pseudo-terminal, taken away: it hides
    the cursor before each write and shows it after, ends lines with "\r\n" (which the
    terminal turns into "\r\r\n") and clears to the end of a line it wrote. None of it comes
    from the program, which cannot prevent it."""
    for added in (b"\x1b[?25l", b"\x1b[?25h"):
        shown = shown.replace(added, b"")
    return shown.replace(b"\x1b[K\r\r\n", b"\r\n").replace(b"\r\r\n", b"\r\n")


def command(binary, args):
    return [*RUNNER, binary or BIN, *args]


def staging_name(path, digest):
    """The staging file's name for a manifest path and the digest the manifest lists."""
    return ".tarnwick-" + sha256_hex(f"{path}\n{digest}".encode())[:32] + ".part"


def wait_until(condition, what, timeout=60):
    """Waits until `condition()` holds, failing the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting until {what}")
        time.sleep(0.02)


def write_tree(root, files):
    """Writes manifest path -> bytes under root, creating folders."""
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)


# What the updater keeps of its own in an installation folder: the record of the files it
# verified and the lock of a run. Trees of game files are compared without them.
LOCK_FILE = ".tarnwick-lock"
STATE_FILES = (".tarnwick-installed", LOCK_FILE)


def read_tree(root, state=False):
    """Every file under root as relative path -> bytes; the updater's own state files only
    with `state`."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not state and name in STATE_FILES:
                continue
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, root).replace(os.sep, "/")] = f.read()
    return out


class Result:
    def __init__(self, status, stdout, stderr):
        self.status = status
        self.stdout = stdout  # bytes
        self.stderr = stderr  # bytes (in a pseudo-terminal: everything the terminal showed)

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")


class E2ECase(unittest.TestCase):
    """Each test gets a temporary folder (self.tmp) with an empty home and config folder so
    that the Downloads guard stays quiet unless a test sets it up."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(self.home, ".config"))

    def serve(self, files=None, manifest=None):
        server = UpdateServer(certs(), files, manifest).start()
        self.addCleanup(server.stop)
        return server

    def plain_listener(self):
        """A plain-TCP socket listening on loopback that the program must never reach; a
        test ends with accept() raising BlockingIOError to show that nothing connected."""
        plain = socket.socket()
        plain.bind(("127.0.0.1", 0))
        plain.listen(8)
        plain.setblocking(False)
        self.addCleanup(plain.close)
        return plain

    def install_dir(self, files=None, name="game"):
        root = os.path.join(self.tmp, name)
        os.makedirs(root, exist_ok=True)
        write_tree(root, files or {})
        return root

    def env(self, server=None, host=None, **extra):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("CLICOLOR", "TARNWICK_", "XDG_")) and k != "TERM"}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   SSL_CERT_FILE=certs()["ca"], TERM="xterm-256color")
        env.pop("SSL_CERT_DIR", None)
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                      "all_proxy"):
            env.pop(proxy, None)
        # One attempt per file unless a test is about retrying: a failure shows at once,
        # not after the pauses between attempts.
        env["TARNWICK_RETRIES"] = "0"
        if server is not None:
            env["TARNWICK_UPDATE_HOST"] = server.host
        if host is not None:
            env["TARNWICK_UPDATE_HOST"] = host
        env.update({k: v for k, v in extra.items() if v is not None})
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
        return env

    def run_updater(self, args, cwd, env, timeout=120, binary=None, preexec_fn=None,
                    to_files=False):
        """Runs the program with standard output and error redirected to pipes, or with
        `to_files` to files (read once it has ended, whoever else still holds them).
        `preexec_fn` runs in the child before the program starts (e.g. to give up
        privileges)."""
        if to_files:
            paths = [tempfile.mktemp(prefix=name, dir=self.tmp) for name in ("out-", "err-")]
            with open(paths[0], "ab") as out, open(paths[1], "ab") as err:
                proc = subprocess.run(command(binary, args), cwd=cwd, env=env,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                      timeout=timeout, preexec_fn=preexec_fn)
            streams = []
            for path in paths:
                with open(path, "rb") as f:
                    streams.append(f.read())
            result = Result(proc.returncode, *streams)
            result.out_path = paths[0]
            return result
        for attempt in (1, 2):
            proc = subprocess.run(command(binary, args), cwd=cwd, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)
            # Now and then a Wine process ends with status 1 before the program has printed
            # a byte (see cmake/windows.cmake); the programs say something on every failure,
            # so such a start is run once more.
            if not (RUNNER and attempt == 1 and proc.returncode == 1 and not proc.stdout
                    and not proc.stderr):
                break
            print("harness: the program ended with status 1 under Wine before printing "
                  "anything; running it once more", file=sys.stderr)
        return Result(proc.returncode, proc.stdout, proc.stderr)

    def run_in_pty(self, args, cwd, env, keys=(), stdout_pipe=False, stderr_file=None,
                   timeout=120, binary=None, winsize=None):
        """Runs the program on a pseudo-terminal. `keys` is a list of (wait_for, bytes): once
        the terminal has shown `wait_for` (bytes), `bytes` are typed; a callable `wait_for`
        is asked instead, and its keys are typed as soon as it returns true, whether or not
        the program reads keys (Ctrl-C, say). `winsize` is the
        terminal's (rows, columns); a new pseudo-terminal reports 0 x 0. Returns a Result
        whose stderr holds everything the terminal showed and whose stdout holds the pipe's
        bytes when stdout_pipe is set. The terminal's modes before the run and after the
        program ended are kept as modes_before and modes_after (termios attribute lists)."""
        master, slave = pty.openpty()
        if winsize is None and WINDOWS:
            # Wine's console breaks lines at its width, 80 columns on a 0 x 0 terminal; a
            # wide terminal keeps each line whole, as a real one shows it.
            winsize = (50, 400)
        if winsize is not None:
            _set_winsize(slave, *winsize)
        modes_before = termios.tcgetattr(master)
        out_r = None
        stdout = slave
        if stdout_pipe:
            out_r, out_w = os.pipe()
            stdout = out_w
        stderr = slave if stderr_file is None else open(stderr_file, "wb")
        proc = subprocess.Popen(command(binary, args), cwd=cwd, env=env, stdin=slave,
                                stdout=stdout, stderr=stderr, start_new_session=True,
                                preexec_fn=_set_controlling_tty(slave))
        os.close(slave)
        if stdout_pipe:
            os.close(out_w)
        if stderr_file is not None:
            stderr.close()
        shown = bytearray()
        piped = bytearray()
        pending = list(keys)
        deadline = time.monotonic() + timeout
        fds = [master] + ([out_r] if out_r is not None else [])
        try:
            while fds and time.monotonic() < deadline:
                while pending and _key_due(pending[0][0], shown, master):
                    os.write(master, pending.pop(0)[1])
                ready, _, _ = select.select(fds, [], [], 0.1)
                for fd in ready:
                    try:
                        data = os.read(fd, 65536)
                    except OSError:
                        data = b""
                    if not data:
                        fds.remove(fd)
                    elif fd == master:
                        shown += data
                    else:
                        piped += data
                if proc.poll() is not None and not ready:
                    break
            status = proc.wait(timeout=max(1, deadline - time.monotonic()))
            modes_after = termios.tcgetattr(master)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            os.close(master)
            if out_r is not None:
                os.close(out_r)
        if WINDOWS:
            shown = _from_wine_console(bytes(shown))
        result = Result(status, bytes(piped), bytes(shown))
        result.modes_before = modes_before
        result.modes_after = modes_after
        return result


def _key_due(wait_for, shown, master):
    if callable(wait_for):
        return wait_for()
    return wait_for in shown and _reading_keys(master)


def _reading_keys(master):
    """Whether a key typed now reaches the program as a key press. Wine switches the terminal
    to raw mode only once the program reads, and echoes what comes before."""
    return not WINDOWS or not termios.tcgetattr(master)[3] & termios.ICANON


def _set_winsize(fd, rows, columns):
    import fcntl
    import struct
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def _set_controlling_tty(slave):
    import fcntl
    import termios

    def preexec():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    return preexec
