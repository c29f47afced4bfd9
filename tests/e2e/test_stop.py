"""A clean stop: Ctrl-C (or SIGTERM) during the downloads ends the run at once, keeps what a
staged file received, leaves every target as it was, says what was kept and ends with the
interrupt's status; the next run asks only for the rest."""
import os
import signal
import subprocess
import threading
import unittest

from harness import WINDOWS, E2ECase, command, read_tree, staging_name, wait_until
from test_resume import OLD, PATH, THRESHOLD
from update_server import etag, hold_after, sha256_hex

# The status a Linux parent sees: 130 on Linux; under Wine the low 8 bits of the console's
# STATUS_CONTROL_C_EXIT (0xC000013A).
STOPPED = 58 if WINDOWS else 130
# The server holds the body after this much, a whole number of the pieces in which arriving
# bytes reach the disk.
FIRST_PART = 512 * 1024
KEPT_LINE = f"Stopped: 512 KiB of {PATH} kept; run again to continue.\n"


class Stop(E2ECase):
    def held_download(self, extra=None):
        """A server whose big file (1.5 MiB, staged) stops after FIRST_PART until released,
        an installation holding its old version, and where its staging file will be."""
        content = os.urandom(1536 * 1024 + 7)
        files = {PATH: content, **(extra or {})}
        server = self.serve(files)
        release = threading.Event()
        self.addCleanup(release.set)
        server.faults[PATH] = [hold_after(FIRST_PART, release)]
        root = self.install_dir({PATH: OLD, **{p: b"old" for p in extra or {}}})
        staged = os.path.join(root, "data", staging_name(PATH, sha256_hex(content)))
        return server, release, root, staged, content

    def staged_first_part(self, staged):
        return lambda: os.path.exists(staged) and os.path.getsize(staged) == FIRST_PART

    def assert_kept_and_resumed(self, server, release, root, staged, content):
        """The staging file holds what arrived, with its validator, the target is the old
        one; a second run asks for the rest only and completes the file."""
        name = os.path.basename(staged)
        self.assertEqual(read_tree(root), {PATH: OLD, f"data/{name}": content[:FIRST_PART],
                                           f"data/{name[:-5]}.validator":
                                           etag(content).encode()})
        release.set()
        again = self.run_updater([], root, self.env(server, TARNWICK_STAGING_THRESHOLD=THRESHOLD))
        self.assertEqual(again.status, 0, again.err)
        second = server.for_name(PATH)[-1]
        self.assertEqual(second.header("Range"), f"bytes={FIRST_PART}-")
        self.assertEqual((second.status, second.sent), (206, len(content) - FIRST_PART))
        self.assertEqual(read_tree(root)[PATH], content)

    def test_ctrl_c_keeps_what_arrived_and_the_next_run_asks_for_the_rest(self):
        server, release, root, staged, content = self.held_download()

        # Typed on the terminal as a player does; under Wine this is what reaches the
        # console's handler.
        result = self.run_in_pty([], root, self.env(server, TARNWICK_STAGING_THRESHOLD=THRESHOLD),
                                 keys=[(self.staged_first_part(staged), b"\x03")],
                                 stdout_pipe=True, timeout=60)

        self.assertEqual(result.status, STOPPED, result.out + result.err)
        shown = result.err.replace("\r\n", "\n")
        self.assertTrue(shown.endswith(KEPT_LINE), shown)
        self.assertNotIn("Error", shown)
        self.assertIn("[3/5] 🚚 Downloading 1 file(s)...\n", result.out)
        self.assertNotIn("[4/5]", result.out)
        self.assertEqual(len(server.for_name(PATH)), 1, "nothing was tried again")
        self.assert_kept_and_resumed(server, release, root, staged, content)

    def test_a_signal_stops_the_run_and_no_other_file_starts(self):
        # small.pak comes after the big file and, one file at a time, never starts. Wine
        # turns a SIGINT into the console's Ctrl-C; a SIGTERM ends it at once (Windows has
        # no such signal).
        cases = [("SIGINT sent by another program", signal.SIGINT)]
        if not WINDOWS:
            cases.append(("SIGTERM", signal.SIGTERM))
        for name, number in cases:
            with self.subTest(name):
                server, release, root, staged, content = self.held_download(
                    {"small.pak": b"new small"})
                status, out, err = self.stopped_by(
                    number, ["--count", "1"], root,
                    self.env(server, TARNWICK_STAGING_THRESHOLD=THRESHOLD),
                    self.staged_first_part(staged),
                    f"the staging file held the {FIRST_PART} bytes sent")

                self.assertEqual(status, STOPPED, err)
                self.assertEqual(err.decode(), KEPT_LINE)
                self.assertNotIn(b"[4/5]", out)
                self.assertEqual(server.names(), ["manifest.json", PATH])
                self.assertEqual(read_tree(root)["small.pak"], b"old")
                os.remove(os.path.join(root, "small.pak"))
                self.assert_kept_and_resumed(server, release, root, staged, content)

    def stopped_by(self, number, args, root, env, ready, what):
        """Runs the program in `root` and sends it signal `number` once `ready()` holds;
        its status, standard output and standard error."""
        proc = subprocess.Popen(command(None, args), cwd=root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_until(ready, what)
            proc.send_signal(number)
            out, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        return proc.returncode, out, err

    def test_a_stop_with_nothing_kept_says_so(self):
        # A small file is held in memory until it is whole: a stop keeps nothing of it.
        small = os.urandom(20_000)
        server = self.serve({"small.pak": small})
        release = threading.Event()
        self.addCleanup(release.set)
        server.faults["small.pak"] = [hold_after(10_000, release)]
        root = self.install_dir({"small.pak": b"old"})
        status, out, err = self.stopped_by(
            signal.SIGINT, [], root, self.env(server),
            lambda: any(r.sent == 10_000 for r in server.for_name("small.pak")),
            "the server sent the first part")

        self.assertEqual(status, STOPPED, err)
        self.assertEqual(err.decode(),
                         "Stopped before the update completed; run again to finish it.\n")
        self.assertEqual(read_tree(root), {"small.pak": b"old"})


if __name__ == "__main__":
    unittest.main()
