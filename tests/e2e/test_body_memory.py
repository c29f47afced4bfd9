"""Memory for response bodies: it follows the bytes that really arrive, whatever length a
server announces, and the bodies held at once stay within the memory budget
(TARNWICK_MEMORY_LIMIT lowers it): a file's body that would cross it goes to disk, a
manifest that would cross it ends the run."""
import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from harness import E2ECase, command, manifest_for, read_tree, sha256_hex

GIB = 1 << 30
STEP1 = "[1/5] 🔍 Fetching manifest...\n"


def resident_bytes(pid):
    """The process's resident memory (VmRSS), or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class Trickle:
    """A route that announces a gigabyte, sends `burst` bytes at once, then one byte every
    50 ms until released, and then hangs up with the body incomplete."""

    def __init__(self, burst=0):
        self.burst = burst
        self.release = threading.Event()
        self.lock = threading.Lock()
        self.sent = {}

    def route(self, name):
        def serve(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Length", str(GIB))
            handler.end_headers()
            try:
                piece = b"x" * (1 << 20)
                for at in range(0, self.burst, len(piece)):
                    handler.wfile.write(piece[:self.burst - at])
                while not self.release.wait(0.05):
                    handler.wfile.write(b"x")
                    handler.wfile.flush()
                    with self.lock:
                        self.sent[name] = self.sent.get(name, 0) + 1
            except OSError:
                return
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)
        return serve

    def all_sending(self, names, least=5):
        with self.lock:
            return all(self.sent.get(n, 0) >= least for n in names)


def endless_chunks(handler):
    """A body without a length that never ends: chunks until the client hangs up."""
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    chunk = b"%x\r\n" % 65536 + b"z" * 65536 + b"\r\n"
    try:
        while True:
            handler.wfile.write(chunk)
    except OSError:
        pass


class BodyMemory(E2ECase):
    def test_announced_gigabytes_commit_no_memory_before_they_arrive(self):
        # The manifest alone, and three files at the default count: each announces 1 GiB
        # and trickles, the files also after 48 MiB at once (staged, not held). While the
        # bodies are incomplete the program holds far less than even one of them.
        files = {"a.pak": b"a", "b.pak": b"b", "c.pak": b"c"}
        for trickling, burst in ((["manifest.json"], 0), (sorted(files), 0),
                                 (sorted(files), 48 << 20)):
            with self.subTest(trickling=trickling, burst=burst):
                trickle = Trickle(burst)
                self.addCleanup(trickle.release.set)
                server = self.serve(files)
                for name in trickling:
                    server.routes[name] = trickle.route(name)
                # AddressSanitizer keeps freed memory aside (256 MiB by default) to catch
                # uses after free; that is the sanitizer's memory, not the program's.
                env = self.env(server)
                env["ASAN_OPTIONS"] = ":".join(
                    filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=8"]))
                proc = subprocess.Popen(command(None, []),
                                        cwd=self.install_dir(
                                            name=f"game{len(trickling)}-{burst}"),
                                        env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 60
                    while not trickle.all_sending(trickling) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(trickle.all_sending(trickling), "the bodies never started")
                    peak = 0
                    for _ in range(10):
                        peak = max(peak, resident_bytes(proc.pid) or 0)
                        time.sleep(0.05)
                    self.assertTrue(trickle.all_sending(trickling, least=10))
                finally:
                    trickle.release.set()
                    out, err = proc.communicate(timeout=60)
                self.assertGreater(peak, 0)
                self.assertLess(peak, 256 << 20, f"resident {peak >> 20} MiB")
                # Cut short, every trickled body fails as a body error.
                self.assertEqual(proc.returncode, 1)
                body_errors = re.findall(r"request or response body error", err.decode())
                self.assertEqual(len(body_errors), len(trickling), err.decode())

    def test_bodies_beyond_a_lowered_budget_go_to_disk_instead(self):
        # A player whose machine has less memory than a file still gets the file: a body
        # that outgrows the budget is staged on disk as it arrives. A body that runs past
        # the size the manifest lists ends at once, whatever the budget.
        limit = 1_000_000
        files = {"a.pak": os.urandom(1000), "big.pak": os.urandom(2 * limit),
                 "endless.pak": b"never", "fits.pak": os.urandom(900_000)}
        listed = {"files": {name: {"hash": sha256_hex(data), "size": len(data)}
                            for name, data in files.items()}}
        del listed["files"]["big.pak"]["size"]  # grows past the budget while it arrives
        server = self.serve(files, manifest=json.dumps(listed).encode())
        server.routes["endless.pak"] = endless_chunks
        root = self.install_dir()

        # One at a time: the bodies held at once are what the budget bounds.
        result = self.run_updater(["--count", "1"], root,
                                  self.env(server, TARNWICK_MEMORY_LIMIT=str(limit)))

        self.assertEqual(result.err,
                         "Error: 1 of 4 file(s) could not be updated:\n"
                         "  endless.pak (error: request or response body error: body longer "
                         "than the 5 bytes the manifest lists)\n")
        self.assertEqual(result.status, 1)
        self.assertEqual(sorted(read_tree(root)), ["a.pak", "big.pak", "fits.pak"])
        for name in ("a.pak", "big.pak", "fits.pak"):
            with open(os.path.join(root, name), "rb") as f:
                self.assertEqual(f.read(), files[name])

    def test_a_manifest_beyond_the_budget_ends_the_run(self):
        manifest = manifest_for({f"file{i}.pak": b"x" for i in range(50)})
        server = self.serve(manifest=manifest)
        result = self.run_updater(["--dry-run"], self.install_dir(),
                                  self.env(server, TARNWICK_MEMORY_LIMIT="1000"))
        self.assertEqual(result.err, "Error: request or response body error: body does not fit "
                                     "within the memory limit of 1000 bytes\n")
        self.assertEqual(result.out, STEP1)
        self.assertEqual(result.status, 1)


if __name__ == "__main__":
    unittest.main()
