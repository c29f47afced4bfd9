"""The dry run, end to end: the report byte for byte, refused manifest paths, and a folder
that is never touched."""
import json
import os
import subprocess
import unittest

from harness import BIN, E2ECase, read_tree, sha256_hex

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

    def test_many_files_into_one_pipe_for_both_streams(self):
        # Into a pipe the report is gathered in blocks: every line must still arrive, whole,
        # in order, and before the final line; standard error shares the pipe here.
        files = {f"data/dir{i % 37:02}/file{i:05}.pak": {"hash": "00"} for i in range(20000)}
        files["data/dir00/file00000.pak"] = {"hash": sha256_hex(b"current")}
        server = self.serve(manifest=json.dumps({"files": files}).encode())
        game = self.install_dir({"data/dir00/file00000.pak": b"current"})
        proc = subprocess.run([BIN, "--dry-run"], cwd=game, env=self.env(server),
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
