"""Step 5: with --start the updater starts "Tarnwick.exe" from its own folder or from PATH,
never from the working directory, and ends without waiting for the game."""
import os
import shutil
import signal
import socket
import time
import unittest

from harness import BIN, WINDOWS, E2ECase
from update_server import status

GAME_FILES = {"Tarnwick.exe.dat": b"game data", "data/level1.pak": b"level one"}
LAUNCH_LINE = "[5/5] 🚀 Launching game...\n"


def windows_path(path):
    """The path as a program under Wine sees it: on drive Z:, with backslashes."""
    return "Z:" + path.replace("/", "\\")


class LaunchCase(E2ECase):
    def setUp(self):
        super().setUp()
        self.server = self.serve(files=GAME_FILES)
        # Every file is up to date, so a run goes straight through to step 5.
        self.game_dir = os.path.realpath(self.install_dir(GAME_FILES))
        self.app_dir = self.folder("app")
        self.updater = os.path.join(self.app_dir,
                                    "tarnwick-updater.exe" if WINDOWS else "tarnwick-updater")
        shutil.copy2(BIN, self.updater)
        self.release = os.path.join(self.tmp, "release")
        # The working directory as the game reads it.
        self.shown_dir = windows_path(self.game_dir) if WINDOWS else self.game_dir
        # Fake games still waiting when a test ends are let go.
        self.addCleanup(self.release_games)

    def folder(self, name):
        path = os.path.realpath(os.path.join(self.tmp, name))
        os.makedirs(path, exist_ok=True)
        return path

    def release_games(self):
        with open(self.release, "w"):
            pass

    def record(self, tag):
        return os.path.join(self.tmp, f"record-{tag}")

    def fake_game(self, folder, tag, executable=True):
        """A "Tarnwick.exe" that records its working directory, its arguments, one variable
        of its environment, its scheduling policy (0: the ordinary one) and the mask of the
        signals it ignores (hexadecimal), says so on its
        standard output, lets go of the updater's streams and then waits until the test
        releases it."""
        record = self.record(tag)
        if WINDOWS:
            return self.fake_windows_game(folder, tag, record, executable)
        script = f"""#!/bin/sh
{{ pwd; echo "$#"; for a in "$@"; do echo "$a"; done; echo "$FAKE_GAME_MARK"; cut -d' ' -f41 /proc/$$/stat; sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status; }} > '{record}.tmp'
mv '{record}.tmp' '{record}'
echo "game {tag} running"
exec >/dev/null 2>&1 </dev/null
i=0
while [ ! -e '{self.release}' ] && [ $i -lt 1200 ]; do sleep 0.1; i=$((i+1)); done
: > '{record}.ended'
"""
        path = os.path.join(folder, "Tarnwick.exe")
        with open(path, "w") as f:
            f.write(script)
        os.chmod(path, 0o755 if executable else 0o644)

    def fake_windows_game(self, folder, tag, record, executable):
        """The same as a Windows program; there is no scheduling policy to record ("0"), and
        a game that cannot be started is a file that is no program."""
        path = os.path.join(folder, "Tarnwick.exe")
        if not executable:
            with open(path, "wb") as f:
                f.write(b"#!/bin/sh\n")
            return
        shutil.copy2(os.environ["TARNWICK_TEST_GAME"], path)
        with open(path + ".test", "w") as f:
            f.write(f"{tag}\n{windows_path(record)}\n{windows_path(self.release)}\n")

    def read_record(self, tag):
        """The record without its signal mask (see ignored_signals)."""
        with open(self.record(tag)) as f:
            lines = f.read().splitlines()
        # The Windows test game records no scheduling policy and no signal mask.
        return lines + ["0"] if WINDOWS else lines[:-1]

    def ignored_signals(self, tag):
        with open(self.record(tag)) as f:
            mask = int(f.read().splitlines()[-1], 16)
        return {number for number in range(1, 65) if mask & (1 << (number - 1))}

    def started(self, tag):
        return os.path.exists(self.record(tag))

    def run_start(self, args=("--start",), path=None, host=None):
        env = self.env(self.server, host=host, FAKE_GAME_MARK="mark-7",
                       PATH=path if path is not None else os.environ["PATH"])
        if WINDOWS and path is not None:
            # Wine builds the program's PATH itself and puts WINEPATH's folders first.
            own = path[:-len(os.environ["PATH"])] if path.endswith(os.environ["PATH"]) else ""
            env["WINEPATH"] = ";".join(windows_path(p) if p else "" for p in own.split(":")[:-1])
        # A program Wine starts keeps every Unix descriptor of its parent, pipes included,
        # so the test would wait for the game's end: files do not wait.
        return self.run_updater(list(args), self.game_dir, env, binary=self.updater,
                                to_files=WINDOWS)

    def output_of(self, result):
        """Standard output with the game's line: on Windows it reaches the file only once the
        game has written its record, which may be after the updater ended."""
        if not WINDOWS:
            return result.out
        deadline = time.monotonic() + 30
        while True:
            text = open(result.out_path, encoding="utf-8").read()
            if text.endswith("running\n") or time.monotonic() > deadline:
                return text
            time.sleep(0.05)

    def wait_for(self, path, timeout=60):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"{path} never appeared")
            time.sleep(0.05)


class LaunchTest(LaunchCase):
    def test_game_beside_the_updater_starts_in_the_working_directory(self):
        # Copies in the working directory and on PATH must lose against the one beside the
        # updater.
        path_dir = self.folder("bin")
        self.fake_game(self.app_dir, "beside")
        self.fake_game(self.game_dir, "cwd")
        self.fake_game(path_dir, "path")
        result = self.run_start(path=f"{path_dir}:{os.environ['PATH']}")

        self.assertEqual(result.status, 0, result.err)
        self.assertIn("[4/5] ✅ Update complete in ", result.out)
        self.wait_for(self.record("beside"))
        self.assertTrue(self.output_of(result).endswith(LAUNCH_LINE + "game beside running\n"),
                        result.out)
        # No arguments, the environment passed on, and the ordinary scheduling policy (the
        # updater's own threads run as batch threads; the game must not inherit that).
        self.assertEqual(self.read_record("beside"), [self.shown_dir, "0", "mark-7", "0"])
        if not WINDOWS:
            # The updater ignores these two so that its own writes fail as writes; the game
            # gets them at their defaults.
            self.assertFalse(self.ignored_signals("beside") & {signal.SIGPIPE, signal.SIGXFSZ})
        self.assertFalse(self.started("cwd"))
        self.assertFalse(self.started("path"))
        # The updater has ended while the game still runs: it did not wait.
        self.assertFalse(os.path.exists(self.record("beside") + ".ended"))
        self.release_games()
        self.wait_for(self.record("beside") + ".ended")

    def test_game_found_on_path(self):
        # Empty PATH entries do not stand for the working directory, which holds a copy.
        empty_dir = self.folder("empty")
        path_dir = self.folder("bin")
        self.fake_game(path_dir, "path")
        self.fake_game(self.game_dir, "cwd")
        result = self.run_start(path=f":{empty_dir}::{path_dir}:{os.environ['PATH']}")

        self.assertEqual(result.status, 0, result.err)
        self.wait_for(self.record("path"))
        self.assertTrue(self.output_of(result).endswith(LAUNCH_LINE + "game path running\n"),
                        result.out)
        self.assertEqual(self.read_record("path"), [self.shown_dir, "0", "mark-7", "0"])
        self.assertFalse(self.started("cwd"))

    def test_launch_failures_end_the_run_with_status_1(self):
        cases = [
            ("nowhere to be found", False, "program not found"),
            ("not executable", True,
             # Wine's words for it; Windows says "%1 is not a valid Win32 application.".
             "Bad EXE format for %1. (os error 193)" if WINDOWS
             else "Permission denied (os error 13)"),
        ]
        for label, beside, cause in cases:
            with self.subTest(label):
                if beside:
                    self.fake_game(self.app_dir, "beside", executable=False)
                self.fake_game(self.game_dir, "cwd")
                result = self.run_start(path=os.environ["PATH"])
                self.assertEqual(result.status, 1)
                self.assertTrue(result.out.endswith(LAUNCH_LINE), result.out)
                self.assertEqual(result.err,
                                 f"Error: Failed to launch game\n\nCaused by:\n    {cause}\n")
                self.assertFalse(self.started("cwd"))
                self.assertFalse(self.started("beside"))

    def test_the_installed_game_starts_when_the_update_host_cannot_be_reached(self):
        self.fake_game(self.app_dir, "beside")
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_host = f"localhost:{closed.getsockname()[1]}"
        closed.close()
        # No run has completed in this folder yet: nothing vouches for what is installed.
        first = self.run_start(host=closed_host)
        self.assertEqual(first.status, 1)
        self.assertFalse(self.started("beside"))

        # A host that answers, even with an error, is no host that cannot be reached.
        self.assertEqual(self.run_start(args=()).status, 0)
        self.server.faults["manifest.json"] = [status(404, b"not here")]
        refused = self.run_start()
        self.assertEqual(refused.status, 1)
        self.assertFalse(self.started("beside"))

        result = self.run_start(host=closed_host)
        self.assertEqual(result.status, 1)
        self.assertTrue(result.err.startswith("Error: error sending request for url ("),
                        result.err)
        self.assertEqual(result.err.count("Error:"), 1, result.err)
        self.wait_for(self.record("beside"))
        self.assertTrue(self.output_of(result).endswith(
            "[1/5] 🔍 Fetching manifest...\n"
            "🚀 The update server cannot be reached: launching the installed game...\n"
            "game beside running\n"), result.out)

    def test_nothing_is_started_without_start_or_in_a_dry_run(self):
        self.fake_game(self.app_dir, "beside")
        cases = [
            (["--dry-run", "--start"],
             "[3/5] 🔍 Dry-run complete. 0 file(s) would be updated.\n"),
            ([], "[5/5] 🚫 Game launch skipped (--start for launching the game after updating)\n"),
        ]
        for args, last_line in cases:
            with self.subTest(args=args):
                result = self.run_start(args)
                self.assertEqual(result.status, 0, result.err)
                self.assertTrue(result.out.endswith(last_line), result.out)
                self.assertNotIn("[5/5] 🚀", result.out)
                self.assertFalse(self.started("beside"))


if __name__ == "__main__":
    unittest.main()
