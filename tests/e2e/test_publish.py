"""The publisher's half: tarnwick-manifest writes the manifest of a release folder, nginx serves
the folder over HTTPS, and tarnwick-updater brings installations up to date from it."""
import hashlib
import json
import os
import socket
import subprocess
import unittest

from harness import BIN, RUNNER, WINDOWS, E2ECase, certs, read_tree
from nginx import Nginx

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(HERE, "..", "..", "build")
MANIFEST_BIN = os.environ.get("TARNWICK_MANIFEST_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-manifest")
# The chain runs with the Linux programs; the Windows program is compared with them under
# Wine. Under the windows preset the Linux program comes from the release build beside it.
if WINDOWS:
    MANIFEST_EXE, LINUX_MANIFEST = MANIFEST_BIN, os.path.join(BUILD, "release", "tarnwick-manifest")
else:
    MANIFEST_EXE = os.environ.get("TARNWICK_MANIFEST_EXE") or os.path.join(
        BUILD, "windows", "tarnwick-manifest.exe")
    LINUX_MANIFEST = MANIFEST_BIN
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

RELEASE = {
    "Tarnwick.exe": b"game executable, version 2\n",
    "data/maps/harbour.pak": b"harbour map " * 1000,
    "data/audio/musique d'\u00e9t\u00e9.ogg".encode(): os.urandom(3 * 1024 * 1024 + 17),
    "donn\u00e9es/\U0001F642 smile.txt".encode(): b"\xf0\x9f\x99\x82\n",
    "data/empty.cfg": b"",
    "\u0417\u0430\u043c\u043e\u043a/\u5bb6.txt".encode(): b"castle\n",
}


def as_tree(files):
    return {(k.decode() if isinstance(k, bytes) else k): v for k, v in files.items()}


class PublishCase(E2ECase):
    def publish(self, *args, cwd=None):
        proc = subprocess.run([LINUX_MANIFEST, *args], cwd=cwd or self.tmp,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
        return proc

    def release(self, files, name="release"):
        root = os.path.join(os.fsencode(self.tmp), os.fsencode(name))
        os.makedirs(root, exist_ok=True)
        for path, content in files.items():
            full = os.path.join(root, os.fsencode(path))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(content)
        return os.fsdecode(root)


@unittest.skipIf(WINDOWS, "the chain runs with the Linux programs (UnderWine runs the .exe)")
class Chain(PublishCase):
    def serve_release(self, root):
        server = Nginx(certs(), root).start()
        self.addCleanup(server.stop)
        return server

    def requested_files(self, server):
        """The names under /tarnwick/files/ that were fetched, in order."""
        with open(server.access_log) as f:
            return [line.split('"')[1].split()[1].removeprefix("/tarnwick/files/")
                    for line in f if line.strip()]

    def test_release_to_installations_and_back(self):
        root = self.release(RELEASE)
        proc = self.publish(root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        self.assertIn("6 file(s)", proc.stdout.decode())

        with open(os.path.join(root, "manifest.json"), "rb") as f:
            text = f.read()
        listed = json.loads(text)["files"]
        expected = as_tree(RELEASE)
        self.assertEqual(listed, {p: {"hash": hashlib.sha256(c).hexdigest(), "size": len(c)}
                                  for p, c in expected.items()})
        # Byte-wise order of the UTF-8 paths, as they stand in the text, one entry per line
        # with its size after its digest.
        paths = [p.encode() for p, _ in json.loads(text, object_pairs_hook=list)[0][1]]
        self.assertEqual(paths, sorted(paths))
        self.assertIn(b'\n    "data/empty.cfg": {"hash": "' +
                      hashlib.sha256(b"").hexdigest().encode() + b'", "size": 0},\n', text)

        server = self.serve_release(root)
        env = self.env(host=server.host)

        empty = self.install_dir(name="empty")
        stale = self.install_dir({"Tarnwick.exe": b"game executable, version 1\n",
                                  "data/maps/harbour.pak": RELEASE["data/maps/harbour.pak"],
                                  "data/empty.cfg": b"left over"}, name="stale")
        for install in (empty, stale):
            run = self.run_updater([], install, env)
            self.assertEqual(run.status, 0, run.err)
            self.assertEqual(read_tree(install), expected)
            dry = self.run_updater(["--dry-run"], install, env)
            self.assertEqual(dry.status, 0, dry.err)
            self.assertIn("Dry-run complete. 0 file(s) would be updated.", dry.out)
            self.assertNotIn("Out-of-date", dry.out)

        # One file of the release changes; the next update fetches exactly that one.
        changed = "data/maps/harbour.pak"
        with open(os.path.join(root, changed), "wb") as f:
            f.write(b"harbour map, version 3\n")
        proc = self.publish(root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        before = len(self.requested_files(server))
        run = self.run_updater([], empty, env)
        self.assertEqual(run.status, 0, run.err)
        fetched = self.requested_files(server)[before:]
        self.assertEqual(sorted(fetched), sorted(["manifest.json", "data%2Fmaps%2Fharbour.pak"]))
        expected[changed] = b"harbour map, version 3\n"
        self.assertEqual(read_tree(empty), expected)

    def test_output_elsewhere_standard_output_and_links_inside(self):
        root = self.release({"a.txt": b"a", "sub/b.txt": b"b"})
        os.symlink("a.txt", os.path.join(root, "link-to-a"))
        os.symlink("sub", os.path.join(root, "link-to-sub"))
        os.makedirs(os.path.join(root, "nothing/here"))
        os.makedirs(os.path.join(root, "vacant"))
        # An old manifest beside the files is never listed.
        with open(os.path.join(root, "manifest.json"), "w") as f:
            f.write("{}")

        proc = self.publish("-o", "-", root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        listed = json.loads(proc.stdout)["files"]
        self.assertEqual(sorted(listed), ["a.txt", "link-to-a", "link-to-sub/b.txt", "sub/b.txt"])
        self.assertEqual(listed["link-to-a"], listed["a.txt"])
        self.assertEqual(proc.stderr.decode(),
                         "\u26a0\ufe0f Empty folders cannot be listed in a manifest; players will "
                         "not get them:\n  \"nothing/here\"\n  \"vacant\"\n")
        with open(os.path.join(root, "manifest.json")) as f:
            self.assertEqual(f.read(), "{}")

        # Written inside the folder under another name, the output never lists itself.
        inside = os.path.join(root, "sub", "release.json")
        for _ in range(2):
            proc = self.publish("--output", inside, root)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(inside) as f:
                self.assertEqual(json.load(f)["files"], listed)
        self.assertEqual(sorted(os.listdir(os.path.join(root, "sub"))), ["b.txt", "release.json"])

    def test_progress_line_on_a_terminal(self):
        # A sparse file takes no disk yet hashing it takes seconds: a long run.
        root = self.release({"small.txt": b"x"})
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.truncate(2 << 30)
        shown = self.run_in_pty([root], cwd=self.tmp, env=self.env(), binary=LINUX_MANIFEST,
                                timeout=300)
        self.assertEqual(shown.status, 0, shown.err)
        screen = shown.err.replace("\r\n", "\n")
        self.assertRegex(screen, r"\r\U0001F510 Hashing [01]/2 files, [0-9.]+ MiB")
        # The line is blanked before the summary takes its place.
        self.assertRegex(screen, r"\r +\r\u2705 Wrote .*: 2 file\(s\), 2048.0 MiB\n$")

    def test_empty_release_folder(self):
        root = self.release({})
        proc = self.publish(root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("holds no files", proc.stderr.decode())
        with open(os.path.join(root, "manifest.json")) as f:
            self.assertEqual(json.load(f), {"files": {}})

    def test_leftovers_of_an_interrupted_write_are_removed_never_listed(self):
        # What a run killed while it wrote leaves: the temporary file of the manifest beside
        # the files, and of an output file inside the folder. Names that merely look alike
        # are the game's own files.
        game = {"a.txt": b"a", "data/manifest.json.partial-4242": b"game",
                "manifest.json.partial-x": b"game", "manifest.json.partial-": b"game",
                "manifest.json.partial-12.bak": b"game", "manifest.json.partial-007": b"game",
                "sub/b.txt": b"b"}
        root = self.release(dict(game, **{"manifest.json.partial-4242": b'{"files": {',
                                          "sub/release.json.partial-77": b'{"fi'}))
        expected = sorted(game)

        inside = os.path.join(root, "sub", "release.json")
        proc = self.publish("-o", inside, root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(inside) as f:
            self.assertEqual(sorted(json.load(f)["files"]), expected)
        self.assertEqual(sorted(read_tree(root)), sorted(expected + ["sub/release.json"]))

        with open(os.path.join(root, "manifest.json.partial-31337"), "wb") as f:
            f.write(b"{")
        proc = self.publish(root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(root, "manifest.json")) as f:
            self.assertEqual(sorted(json.load(f)["files"]),
                             sorted(expected + ["sub/release.json"]))
        self.assertEqual(sorted(read_tree(root)),
                         sorted(expected + ["manifest.json", "sub/release.json"]))

    def test_fifos_and_sockets_are_named_in_a_warning(self):
        root = self.release({"a.txt": b"a"})
        os.mkfifo(os.path.join(root, "pipe"))
        os.makedirs(os.path.join(root, "run"))
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(os.path.join(root, "run", "game.sock"))
        os.symlink("pipe", os.path.join(root, "to-pipe"))
        proc = self.publish("-o", "-", root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(sorted(json.loads(proc.stdout)["files"]), ["a.txt"])
        self.assertEqual(proc.stderr.decode(),
                         "\u26a0\ufe0f FIFOs, sockets and devices cannot be listed in a manifest; "
                         "players will not get them:\n  \"pipe\"\n  \"run/game.sock\"\n"
                         "  \"to-pipe\"\n")

    def test_closed_streams_keep_the_exit_status(self):
        root = self.release({"a.txt": b"a"})
        os.makedirs(os.path.join(root, "vacant"))
        cases = [
            ("stdout", [root], 0),                # the summary cannot be written
            ("stdout", ["-o", "-", root], 1),     # the manifest itself cannot be written
            ("stdout", ["--version"], 0),
            ("stderr", [root], 0),                # nor the warning about the empty folder
            ("stderr", [os.path.join(root, "absent")], 1),
            ("stderr", ["--bogus"], 2),
        ]
        for stream, args, status in cases:
            with self.subTest(stream=stream, args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
                streams[stream] = write_end
                try:
                    proc = subprocess.run([LINUX_MANIFEST, *args], cwd=self.tmp,
                                          stdin=subprocess.DEVNULL, timeout=120, **streams)
                finally:
                    os.close(write_end)
                self.assertEqual(proc.returncode, status)


@unittest.skipIf(WINDOWS, "Linux names and links (UnderWine runs the .exe)")
class Refusals(PublishCase):
    def assert_refused(self, root, lines):
        before = sorted(os.listdir(root))
        proc = self.publish(root)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stdout, b"")
        err = proc.stderr.decode()
        self.assertTrue(err.startswith("Error: Refusing to publish "), err)
        self.assertIn(f"{len(lines)} problem(s) would break players' installations "
                      "(nothing was written):\n", err)
        for line in lines:
            self.assertIn("\n  " + line + "\n", err + "\n")
        self.assertEqual(err.count("\n  "), len(lines), err)
        self.assertEqual(sorted(os.listdir(root)), before, "something was written")

    def test_every_kind_in_one_error(self):
        root = self.release({
            "fine.txt": b"ok",
            "Readme.txt": b"1", "README.txt": b"2",
            "logs/con.log": b"x", "AUX/a.txt": b"a", "AUX/b.txt": b"b",
            "notes.": b"x", "trailing ": b"x",
            "what?.txt": b"x", "a:b": b"x", "tab\there": b"x", "back\\slash": b"x",
            b"bad\xff.pak": b"x",
            "COM\u00b9": b"x", "lpt\u00b3.log": b"x", "conin$": b"x", "CONOUT$.txt": b"x",
        })
        os.symlink("/etc", os.path.join(root, "escape"))
        os.symlink("../..", os.path.join(root, "up"))
        os.symlink("missing.txt", os.path.join(root, "dangling"))
        os.symlink(".", os.path.join(root, "loop"))
        with open(os.path.join(root, "manifest.json"), "w") as f:
            f.write("old")
        self.assert_refused(root, [
            '"AUX": the name is a device name reserved by Windows',
            '"COM\u00b9": the name is a device name reserved by Windows',
            '"CONOUT$.txt": the name is a device name reserved by Windows',
            '"README.txt", "Readme.txt": the same name when case is ignored, and Windows holds '
            'only one of them',
            '"a:b": the name holds the character \':\', which Windows does not allow in names',
            '"back\\\\slash": the name holds the character \'\\\', which Windows does not allow in '
            'names',
            '"bad\ufffd.pak": the name is not valid UTF-8, so the updater could not name it',
            '"conin$": the name is a device name reserved by Windows',
            '"dangling": a link whose target cannot be found: No such file or directory '
            '(os error 2)',
            '"escape": a link to "/etc", outside the folder',
            '"logs/con.log": the name is a device name reserved by Windows',
            '"loop": a link that leads back to a folder above it',
            '"lpt\u00b3.log": the name is a device name reserved by Windows',
            '"notes.": the name ends in a dot, which Windows drops from names',
            '"tab\\there": the name holds the control character U+0009, which Windows does not '
            'allow in names',
            '"trailing ": the name ends in a space, which Windows drops from names',
            f'"up": a link to "{os.path.dirname(os.path.dirname(os.path.realpath(root)))}", '
            'outside the folder',
            '"what?.txt": the name holds the character \'?\', which Windows does not allow in '
            'names',
        ])
        with open(os.path.join(root, "manifest.json")) as f:
            self.assertEqual(f.read(), "old")

    def test_control_characters_never_reach_the_terminal_raw(self):
        # U+009B is a one-byte CSI to some terminals; the lone byte 0x9B is one in 8-bit
        # modes. Both are shown as the updater shows outside text.
        root = self.release({"\u009b2J?.txt": b"x", b"esc\x1b[31m": b"x",
                             b"lone\x9b.pak": b"x"})
        os.makedirs(os.path.join(root, "\u0085next"))
        self.assert_refused(root, [
            '"esc\\u{1b}[31m": the name holds the control character U+001B, which Windows does '
            'not allow in names',
            '"lone\ufffd.pak": the name is not valid UTF-8, so the updater could not name it',
            '"\\u{9b}2J?.txt": the name holds the character \'?\', which Windows does not allow '
            'in names',
        ])
        for raw in (b"\xc2\x9b", b"\x9b", b"\x1b", b"\xc2\x85"):
            self.assertNotIn(raw, self.publish(root).stderr)

        fine = self.release({"a.txt": b"a"}, name="fine")
        os.makedirs(os.path.join(fine, "\u0085next"))
        proc = self.publish("-o", "-", fine)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b'\n  "\\u{85}next"\n', proc.stderr)

    def test_missing_folder_and_unwritable_output(self):
        proc = self.publish(os.path.join(self.tmp, "absent"))
        self.assertEqual(proc.returncode, 1)
        self.assertIn("Cannot read the release folder", proc.stderr.decode())
        self.assertIn("No such file or directory (os error 2)", proc.stderr.decode())

        root = self.release({"a.txt": b"a"})
        target = os.path.join(self.tmp, "no-such-folder", "manifest.json")
        proc = self.publish("-o", target, root)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(f'Error: Cannot write "{target}"', proc.stderr.decode())
        self.assertEqual(sorted(os.listdir(root)), ["a.txt"])


def windows_path(path):
    """The Wine name of a host path: drive Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@unittest.skipUnless(all(map(os.path.exists, (MANIFEST_EXE, LINUX_MANIFEST, WINE))),
                     "needs the windows and the release build, and Wine")
class UnderWine(PublishCase):
    """The Windows program walks the same folder into the same manifest, byte for byte."""

    def setUp(self):
        super().setUp()
        if WINDOWS:
            # The windows preset's own prefix, which its test fixture starts and stops.
            self.runner, self.wine_env = RUNNER, dict(os.environ)
            return
        self.runner = [WINE]
        # A prefix of this test's own, warmed with every stream of Wine's services pointed
        # away: the first process's streams would otherwise stay open in those services.
        self.wine_env = dict(os.environ, WINEPREFIX=os.path.join(self.tmp, "wine-prefix"),
                             WINEDEBUG="-all")
        for command in ([WINESERVER, "-p"], [WINE, "wineboot"]):
            subprocess.run(command, env=self.wine_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        self.addCleanup(subprocess.run, [WINESERVER, "-k"], env=self.wine_env,
                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, timeout=60)

    def publish_under_wine(self, *args):
        return subprocess.run([*self.runner, MANIFEST_EXE, *args], env=self.wine_env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)

    def test_same_manifest_and_same_refusals(self):
        root = self.release(RELEASE)
        os.makedirs(os.path.join(root, "vide"))
        linux = self.publish("-o", os.path.join(self.tmp, "linux.json"), root)
        self.assertEqual(linux.returncode, 0, linux.stderr)
        proc = self.publish_under_wine(windows_path(root))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("\"vide\"", proc.stderr.decode())
        with open(os.path.join(self.tmp, "linux.json"), "rb") as f:
            expected = f.read()
        with open(os.path.join(root, "manifest.json"), "rb") as f:
            self.assertEqual(f.read(), expected)

        bad = self.release({"fine.txt": b"ok", "what?.txt": b"x", "logs/a|b.log": b"x",
                            "COM\u00b2.log": b"x", "conout$": b"x"}, name="bad")
        proc = self.publish_under_wine(windows_path(bad))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        err = proc.stderr.decode()
        self.assertIn("4 problem(s) would break players' installations", err)
        for name in ("COM\u00b2.log", "conout$"):
            self.assertIn(f'\n  "{name}": the name is a device name reserved by Windows\n', err)
        self.assertEqual(sorted(os.listdir(bad)),
                         sorted(["fine.txt", "logs", "what?.txt", "COM\u00b2.log", "conout$"]))

    def test_same_store(self):
        # Objects, indexes, the record and the manifest, byte for byte; and a second release
        # into the store written by the other program adds only its changed content.
        env = dict(os.environ, TARNWICK_BLOCKS_THRESHOLD="65536")
        root = self.release(RELEASE)
        linux_store, wine_store = (os.path.join(self.tmp, name) for name in ("linux", "wine"))
        linux = subprocess.run([LINUX_MANIFEST, "--store", linux_store, root], env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(linux.returncode, 0, linux.stderr)
        proc = subprocess.run([*self.runner, MANIFEST_EXE, "--store", windows_path(wine_store),
                               windows_path(root)], env=dict(self.wine_env, **env),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("6 new object(s)", proc.stdout.decode())
        self.assertEqual(read_tree(wine_store), read_tree(linux_store))
        self.assertNotIn("manifest.json", os.listdir(root))

        changed = dict(RELEASE, **{"Tarnwick.exe": b"game executable, version 3\n"})
        second = self.release(changed, name="second")
        proc = subprocess.run([*self.runner, MANIFEST_EXE, "-s", windows_path(linux_store),
                               "--prune", "1", windows_path(second)],
                              env=dict(self.wine_env, **env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("1 new object(s)", proc.stdout.decode())
        self.assertIn("1 object(s) and 0 block index(es)", proc.stdout.decode())
        stored = read_tree(linux_store)
        old, new = (hashlib.sha256(c).hexdigest() for c in
                    (RELEASE["Tarnwick.exe"], changed["Tarnwick.exe"]))
        self.assertNotIn(f"objects/{old[:2]}/{old}", stored)
        self.assertEqual(stored[f"objects/{new[:2]}/{new}"], changed["Tarnwick.exe"])
        self.assertEqual(json.loads(stored["manifest.json"])["files"]["Tarnwick.exe"]["object"],
                         f"objects/{new[:2]}/{new}")

    def test_paths_shown_as_windows_writes_them(self):
        absent = windows_path(os.path.join(self.tmp, "absent"))
        proc = self.publish_under_wine(absent)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f'Error: Cannot read the release folder "{absent}"\n',
                      proc.stderr.decode())

        root = self.release({"a.txt": b"a"})
        target = windows_path(os.path.join(self.tmp, "no-such-folder", "manifest.json"))
        proc = self.publish_under_wine("-o", target, windows_path(root))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn(f'Error: Cannot write "{target}"\n', proc.stderr.decode())

    def test_a_fifo_never_blocks(self):
        # Wine shows a FIFO to the walk as a file; opening it to hash it tells it apart.
        root = self.release({"a.txt": b"a"})
        os.mkfifo(os.path.join(root, "pipe"))
        proc = self.publish_under_wine(windows_path(root))
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertEqual(proc.stdout, b"")
        self.assertIn('\n  "pipe": a pipe when it was opened to be hashed, not a regular file '
                      'that a manifest can list\n', proc.stderr.decode())
        self.assertEqual(sorted(os.listdir(root)), ["a.txt", "pipe"])


if __name__ == "__main__":
    unittest.main()
