"""The installation folder as one run sees it: a second run is refused while the first holds
the folder, an update the disk cannot hold stops before any file is asked for, and the updater
listed in its own manifest replaces itself and runs the new version next time."""
import glob
import json
import os
import shutil
import stat
import subprocess
import threading
import time
import unittest

from harness import (BIN, WINDOWS, E2ECase, command, console_text, read_tree, sha256_hex,
                     staging_name, wait_until)
from update_server import etag, hold_after

MIB = 1 << 20
REFUSED = ("Error: Another tarnwick-updater is already updating this folder; run again once "
           "it has finished\n")
# The program as the folder holds it: a game ships it under this name.
PROGRAM = "tarnwick-updater.exe" if WINDOWS else "tarnwick-updater"


def listing(files, sizes=None):
    """A manifest of manifest path -> content, with a "size" for the paths in `sizes` (path ->
    bytes listed)."""
    entries = {p: {"hash": sha256_hex(c)} for p, c in files.items()}
    for path, size in (sizes or {}).items():
        entries.setdefault(path, {"hash": sha256_hex(b"not served")})["size"] = size
    return json.dumps({"files": entries}).encode()


class OneRunPerFolder(E2ECase):
    def test_a_second_run_is_refused_while_the_first_holds_the_folder(self):
        files = {"data/world.pak": os.urandom(300_000), "readme.txt": b"new"}
        server = self.serve(files)
        release = threading.Event()
        self.addCleanup(release.set)
        # The first run holds its body in memory: nothing reaches the folder while it waits.
        server.faults["data/world.pak"] = [hold_after(100_000, release)]
        root = self.install_dir({"data/world.pak": b"old", "readme.txt": b"old"})

        # One file at a time: the held file keeps the other waiting for its turn.
        first = subprocess.Popen(command(None, ["--count", "1"]), cwd=root, env=self.env(server),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            wait_until(lambda: server.for_name("data/world.pak"),
                       "the first run asked for its file")
            before = read_tree(root)
            asked = server.names()
            for args in ([], ["--dry-run"]):
                with self.subTest(args=args):
                    second = self.run_updater(args, root, self.env(server))
                    self.assertEqual((second.status, second.out, second.err), (1, "", REFUSED))
            self.assertEqual(server.names(), asked, "the refused runs asked for nothing")
            self.assertEqual(read_tree(root), before, "the refused runs wrote nothing")
        finally:
            release.set()
            first.communicate(timeout=120)
        # The first run's held file was cut short; it ended, and the folder is free again.
        self.assertEqual(first.returncode, 1)

        third = self.run_updater([], root, self.env(server))
        self.assertEqual(third.status, 0, third.err)
        self.assertEqual(read_tree(root), files)

    @unittest.skipIf(WINDOWS, "symbolic links are POSIX fixtures here")
    def test_a_link_in_place_of_the_lock_file_is_not_followed(self):
        server = self.serve({"a.pak": b"a"})
        root = self.install_dir()
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.symlink(elsewhere, os.path.join(root, ".tarnwick-lock"))

        result = self.run_updater([], root, self.env(server))

        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, "")
        self.assertEqual(result.err, "Error: Cannot create or lock .tarnwick-lock in this folder\n"
                                     "\nCaused by:\n    Too many levels of symbolic links (os error 40)\n")
        self.assertFalse(os.path.lexists(elsewhere))
        self.assertEqual(server.names(), [])


@unittest.skipIf(WINDOWS, "a small disk is a Linux tmpfs here")
class SpaceKnownFirst(E2ECase):
    def setUp(self):
        super().setUp()
        # 100 MiB, 64 of which the updater keeps free.
        self.disk = os.path.join(self.tmp, "disk")
        os.makedirs(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=100m", "tmpfs", self.disk],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if mounted.returncode != 0:
            self.skipTest("mounting a small tmpfs is not permitted here (it needs root)")
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])

    def folder(self, name, files=None):
        root = os.path.join(self.disk, name)
        os.makedirs(root)
        for path, content in (files or {}).items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "wb") as f:
                f.write(content)
        return root

    def test_an_update_the_disk_cannot_hold_stops_before_any_file_is_asked_for(self):
        # 40 MiB fit in the 100 free, but not with the reserve kept.
        files = {"small.pak": b"small", "unsized.pak": b"unsized"}
        server = self.serve(manifest=listing(files, {"data/world.pak": 40 * MIB - 100,
                                                     "small.pak": 5}))
        root = self.folder("game")

        result = self.run_updater([], root, self.env(server))

        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, "[1/5] 🔍 Fetching manifest...\n"
                                     "[2/5] 🔍 Comparing local files...\n")
        self.assertEqual(result.err,
                         "Error: Not enough free disk space for this update: it needs 40 MiB "
                         "and 100 MiB is free (64 MiB are kept in reserve). Free up 4 MiB and "
                         "run again.\n")
        self.assertEqual(server.names(), ["manifest.json"])
        self.assertEqual(read_tree(root), {})

    def test_bytes_kept_from_an_earlier_run_count_as_written(self):
        # 32 MiB would not fit; the 24 kept need only the other 8.
        content = os.urandom(32 * MIB)
        kept = 24 * MIB
        path = "data/world.pak"
        server = self.serve({path: content}, manifest=listing({path: content},
                                                              {path: len(content)}))
        staged = staging_name(path, sha256_hex(content))
        root = self.folder("game", {f"data/{staged}": content[:kept],
                                    f"data/{staged[:-5]}.validator": etag(content).encode()})

        result = self.run_updater([], root, self.env(server, TARNWICK_STAGING_THRESHOLD="65536"))

        self.assertEqual(result.status, 0, result.err)
        (request,) = server.for_name(path)
        self.assertEqual(request.header("Range"), f"bytes={kept}-")
        tree = read_tree(root)
        self.assertTrue(tree == {path: content}, sorted(tree))


class UpdaterReplacesItself(E2ECase):
    def test_the_updater_listed_in_its_own_manifest_runs_the_new_version_next_time(self):
        with open(BIN, "rb") as f:
            old = f.read()
        # The same program with bytes after its end still runs.
        new = old + b"\0the next version" * 64
        files = {PROGRAM: new, "data/readme.txt": b"readme"}
        server = self.serve(files)
        root = self.install_dir()
        program = os.path.join(root, PROGRAM)
        shutil.copy2(BIN, program)
        mode = stat.S_IMODE(os.stat(program).st_mode)

        first = self.run_in_pty([], root, self.env(server), binary=program, stdout_pipe=True,
                                winsize=(50, 200))

        self.assertEqual(first.status, 0, first.out + first.err)
        self.assertIn(console_text(f"{PROGRAM} (updated; the new version runs next time)"),
                      first.err)
        self.assertIn("[4/5] ✅ Update complete in ", first.out)
        with open(program, "rb") as f:
            self.assertEqual(f.read(), new)
        tree = read_tree(root)
        set_aside = glob.glob(os.path.join(root, ".tarnwick-old-*.exe"))
        if WINDOWS:
            # The running .exe stepped aside under a hidden name for a later run to remove.
            self.assertEqual(len(set_aside), 1, sorted(tree))
            with open(set_aside[0], "rb") as f:
                self.assertEqual(f.read(), old)
            del tree[os.path.basename(set_aside[0])]
        else:
            self.assertEqual(set_aside, [])
            self.assertEqual(stat.S_IMODE(os.stat(program).st_mode), mode)
            self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(tree, files)

        # The new version runs, finds everything in place and clears what was set aside.
        second = self.run_updater([], root, self.env(server), binary=program)
        self.assertEqual(second.status, 0, second.err)
        self.assertIn("[3/5] 🚚 Downloading 0 file(s)...\n", second.out)
        self.assertEqual(glob.glob(os.path.join(root, ".tarnwick-old-*")), [])
        self.assertEqual(read_tree(root), files)


if __name__ == "__main__":
    unittest.main()
