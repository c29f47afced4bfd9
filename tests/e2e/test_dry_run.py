"""The dry run, end to end: the report byte for byte, refused manifest paths, a folder that
is never touched, and the manifest's text made safe for a terminal."""
import json
import os
import subprocess
import unittest

from harness import WINDOWS, E2ECase, command, read_tree, sha256_hex

PUBLISHED = {
    "Tarnwick.exe": b"game executable v2",
    "data/maps/harbour.pak": b"harbour v2",
    "data/audio/music.ogg": b"music" * 1000,
    "data/config.ini": b"greeting = hello",
}


class DryRun(E2ECase):
    def test_reports_every_out_of_date_file_and_touches_nothing(self):
        server = self.serve(PUBLISHED)
        local = {"Tarnwick.exe": PUBLISHED["Tarnwick.exe"], "data/maps/harbour.pak": b"harbour v1"}
        game = self.install_dir(local)
        before = read_tree(game)

        result = self.run_updater(["--dry-run"], game, self.env(server))

        self.assertEqual(result.err, "")
        self.assertEqual(result.out,
                         "[1/5] 🔍 Fetching manifest...\n"
                         "[2/5] 🔍 Comparing local files...\n"
                         "♻️ Out-of-date: data/audio/music.ogg\n"
                         "♻️ Out-of-date: data/config.ini\n"
                         "♻️ Out-of-date: data/maps/harbour.pak\n"
                         "[3/5] 🔍 Dry-run complete. 3 file(s) would be updated.\n")
        self.assertEqual(result.status, 0)
        self.assertEqual(read_tree(game), before)
        self.assertEqual(server.names(), ["manifest.json"])

    def test_nothing_out_of_date_and_start_is_ignored(self):
        server = self.serve(PUBLISHED)
        game = self.install_dir(PUBLISHED)
        result = self.run_updater(["--dry-run", "--start"], game, self.env(server))
        self.assertEqual(result.out,
                         "[1/5] 🔍 Fetching manifest...\n"
                         "[2/5] 🔍 Comparing local files...\n"
                         "[3/5] 🔍 Dry-run complete. 0 file(s) would be updated.\n")
        self.assertEqual((result.status, result.err), (0, ""))

    def test_upper_case_digest_and_folder_in_place_of_file_are_out_of_date(self):
        content = b"abc"
        manifest = json.dumps({"files": {
            "upper.pak": {"hash": sha256_hex(content).upper()},
            "folder.pak": {"hash": sha256_hex(b"")},
            "empty.pak": {"hash": sha256_hex(b"")},
        }}).encode()
        server = self.serve(manifest=manifest)
        game = self.install_dir({"upper.pak": content, "empty.pak": b""})
        os.mkdir(os.path.join(game, "folder.pak"))
        result = self.run_updater(["-d"], game, self.env(server))
        self.assertEqual(result.status, 0)
        self.assertIn("♻️ Out-of-date: folder.pak\n♻️ Out-of-date: upper.pak\n[3/5]", result.out)
        self.assertNotIn("empty.pak", result.out)

    def test_paths_leading_outside_are_refused_before_anything_is_read(self):
        for path in ["../evil.dll", "C:\\evil.dll", "/evil.dll", "data\\..\\..\\evil.dll",
                     "\\\\server\\share\\evil.dll"]:
            with self.subTest(path=path):
                manifest = json.dumps({"files": {"ok.pak": {"hash": "00"},
                                                 path: {"hash": "00"}}}).encode()
                server = self.serve(manifest=manifest)
                game = self.install_dir({"ok.pak": b"x"}, name="game-" + str(abs(hash(path))))
                before = read_tree(self.tmp)
                for args in (["--dry-run"], []):
                    result = self.run_updater(args, game, self.env(server))
                    self.assertEqual(result.status, 1)
                    self.assertEqual(result.out, "[1/5] 🔍 Fetching manifest...\n"
                                                 "[2/5] 🔍 Comparing local files...\n")
                    self.assertEqual(result.err, "Error: Refusing manifest path that leads "
                                                 f"outside the installation folder: {path}\n")
                self.assertEqual(read_tree(self.tmp), before)
                self.assertEqual(server.names(), ["manifest.json", "manifest.json"])

    def test_a_path_with_a_nul_is_refused_before_anything_is_read(self):
        # The system would take the NUL as the path's end and write "evil" instead.
        manifest = json.dumps({"files": {"ok.pak": {"hash": "00"},
                                         "evil\u0000.txt": {"hash": "00"}}}).encode()
        server = self.serve({"evil\0.txt": b"x", "evil": b"x"}, manifest=manifest)
        game = self.install_dir({"ok.pak": b"x"})
        for args in (["--dry-run"], []):
            result = self.run_updater(args, game, self.env(server))
            self.assertEqual(result.status, 1)
            self.assertEqual(result.out, "[1/5] 🔍 Fetching manifest...\n"
                                         "[2/5] 🔍 Comparing local files...\n")
            self.assertEqual(result.stderr, b"Error: Refusing manifest path that contains a "
                                            b"NUL character: evil\0.txt\n")
        self.assertEqual(read_tree(game), {"ok.pak": b"x"})
        self.assertEqual(server.names(), ["manifest.json", "manifest.json"])


# A manifest path that tries to retitle the window, clear the screen, home the cursor and
# draw a green fake success line, with a C1 control introducer for good measure.
HOSTILE = ("\x1b]0;pwned\x07\x1b[2J\x1b[H\x1b[32m[4/5] fake success\x1b[0m"
           "\u009b1m\x7f\r\n.pak")
HOSTILE_SHOWN = "�]0;pwned��[2J�[H�[32m[4/5] fake success�[0m�1m���.pak"
# What the terminal must never receive from the server.
RAW_CONTROLS = [b"\x1b]0;", b"\x1b[2J", b"\x1b[H", b"\x1b[32m", b"\xc2\x9b", b"\x07", b"\x7f"]


class ServerTextOnATerminal(E2ECase):
    """Text from the manifest reaches a terminal with its control characters shown as
    U+FFFD; a file or pipe gets it byte for byte."""

    def assert_no_raw_controls(self, shown):
        for raw in RAW_CONTROLS:
            self.assertNotIn(raw, shown)

    def test_dry_run_lines(self):
        manifest = json.dumps({"files": {HOSTILE: {"hash": "00"}}}).encode()
        server = self.serve(manifest=manifest)
        game = self.install_dir()

        on_terminal = self.run_in_pty(["--dry-run"], game, self.env(server, CLICOLOR="0"))
        self.assertEqual(on_terminal.status, 0)
        self.assertIn(f"♻️ Out-of-date: {HOSTILE_SHOWN}\r\n[3/5]", on_terminal.err)
        self.assert_no_raw_controls(on_terminal.stderr)

        redirected = self.run_updater(["--dry-run"], game, self.env(server))
        self.assertIn(f"♻️ Out-of-date: {HOSTILE}\n[3/5]".encode(), redirected.stdout)

    def test_failed_files_list(self):
        # The server has no such file: its 404 page fails the digest check (on Windows the
        # name itself fails first).
        manifest = json.dumps({"files": {HOSTILE: {"hash": "00"}}}).encode()
        server = self.serve(manifest=manifest)
        game = self.install_dir()

        def failure(path):
            if not WINDOWS:
                return f"Hash mismatch for {path} (the host answered 404 Not Found)"
            # Windows cannot store a name with control characters: the file is never asked
            # for, and the reason quotes the name's first part ("/" splits "[4/5]").
            return (f'cannot be stored on Windows: "{path.split("/")[0]}" holds a control '
                    "character, which Windows does not allow in names")

        on_terminal = self.run_in_pty([], game, self.env(server, CLICOLOR="0"))
        self.assertEqual(on_terminal.status, 1)
        self.assertIn(f"could not be updated:\r\n  {HOSTILE_SHOWN} (error: "
                      f"{failure(HOSTILE_SHOWN)})\r\n", on_terminal.err)
        self.assert_no_raw_controls(on_terminal.stderr)

        redirected = self.run_updater([], game, self.env(server))
        self.assertTrue(redirected.stderr.endswith(
            f"could not be updated:\n  {HOSTILE} (error: {failure(HOSTILE)})\n".encode()))

    def test_refused_path_message(self):
        path = "../" + HOSTILE
        manifest = json.dumps({"files": {path: {"hash": "00"}}}).encode()
        server = self.serve(manifest=manifest)
        game = self.install_dir()
        message = "Error: Refusing manifest path that leads outside the installation folder: "

        on_terminal = self.run_in_pty(["--dry-run"], game, self.env(server, CLICOLOR="0"))
        self.assertEqual(on_terminal.status, 1)
        self.assertIn(f"{message}../{HOSTILE_SHOWN}\r\n", on_terminal.err)
        self.assert_no_raw_controls(on_terminal.stderr)

        redirected = self.run_updater(["--dry-run"], game, self.env(server))
        self.assertEqual(redirected.stderr, f"{message}{path}\n".encode())

    def test_many_files_into_one_pipe_for_both_streams(self):
        # Into a pipe the report is gathered in blocks: every line must still arrive, whole,
        # in order, and before the final line; standard error shares the pipe here.
        files = {f"data/dir{i % 37:02}/file{i:05}.pak": {"hash": "00"} for i in range(20000)}
        files["data/dir00/file00000.pak"] = {"hash": sha256_hex(b"current")}
        server = self.serve(manifest=json.dumps({"files": files}).encode())
        game = self.install_dir({"data/dir00/file00000.pak": b"current"})
        proc = subprocess.run(command(None, ["--dry-run"]), cwd=game, env=self.env(server),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        expected = sorted(files)[1:]
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stdout.decode(),
                         "[1/5] 🔍 Fetching manifest...\n"
                         "[2/5] 🔍 Comparing local files...\n" +
                         "".join(f"♻️ Out-of-date: {p}\n" for p in expected) +
                         f"[3/5] 🔍 Dry-run complete. {len(expected)} file(s) would be updated.\n")


if __name__ == "__main__":
    unittest.main()
