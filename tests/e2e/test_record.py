"""The record of verified files: a run with nothing to update reads no file it verified
before, a file changed behind the record is still found, a damaged record or
TARNWICK_VERIFY=1 makes every file read, and files a release drops are removed once the new
release is complete, unless the player changed them or they were never installed."""
import ctypes
import os
import struct
import time
import unittest

from harness import E2ECase, read_tree

RECORD = ".tarnwick-installed"
FILES = {"Tarnwick.exe.dat": b"game data v1",
         "data/world.pak": b"w" * 200_000,
         "data/maps/harbour.pak": b"harbour v1"}


class FileReads:
    """The files of folders read while it watches (inotify, IN_ACCESS): what a run read,
    whatever program it is, the Windows one under Wine included."""
    IN_ACCESS = 0x1
    IN_ISDIR = 0x40000000

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.watches = {}
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_ACCESS)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch")
            self.watches[wd] = folder

    def names(self):
        """The names read since the last call, as paths of the watched folders."""
        read = set()
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return read
            offset = 0
            while offset < len(data):
                wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                # A folder's entries being listed is no read of a file.
                if name and not mask & self.IN_ISDIR:
                    read.add(os.path.join(self.watches[wd], name))

    def close(self):
        os.close(self.fd)


class Record(E2ECase):
    def setUp(self):
        super().setUp()
        self.server = self.serve(FILES)
        self.root = self.install_dir(FILES)
        # A file's stamp vouches for it only once the file system's clock has moved on from
        # its last change.
        time.sleep(0.2)

    def run_update(self, *args, **env):
        return self.run_updater(list(args), self.root, self.env(self.server, **env))

    def reads_of(self, *args, **env):
        """The game files a run read."""
        folders = [self.root, os.path.join(self.root, "data"),
                   os.path.join(self.root, "data", "maps")]
        watch = FileReads(folders)
        try:
            result = self.run_update(*args, **env)
            self.assertEqual(result.status, 0, result.err)
            read = watch.names()
        finally:
            watch.close()
        return {os.path.relpath(p, self.root).replace(os.sep, "/") for p in read} - {RECORD}

    def test_a_launch_with_nothing_to_update_reads_nothing_again(self):
        self.assertEqual(self.reads_of(), set(FILES))
        self.assertTrue(os.path.exists(os.path.join(self.root, RECORD)))
        self.assertEqual(self.reads_of(), set())
        self.assertEqual(self.reads_of("--dry-run"), set())
        # The repair of a damaged installation reads every file whatever the record says.
        self.assertEqual(self.reads_of("--dry-run", TARNWICK_VERIFY="1"), set(FILES))

    def test_a_file_changed_behind_the_record_is_found(self):
        self.assertEqual(self.run_update().status, 0)
        path = os.path.join(self.root, "data", "world.pak")
        before = os.stat(path)
        with open(path, "r+b") as f:
            f.write(b"X")
        # Its size and modification time put back: only its change time tells.
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.assertEqual(os.stat(path).st_size, before.st_size)
        result = self.run_update("--dry-run")
        self.assertEqual(result.status, 0, result.err)
        self.assertIn("♻️ Out-of-date: data/world.pak\n", result.out)
        self.assertIn("1 file(s) would be updated", result.out)

    def test_a_damaged_record_makes_every_file_read(self):
        self.assertEqual(self.run_update().status, 0)
        record = os.path.join(self.root, RECORD)
        with open(record, "rb") as f:
            written = f.read()
        damages = {"garbage": b"garbage", "cut short": written[:len(written) // 2],
                   "NULs for line feeds": written.replace(b"\n", b"\0")}
        for label, damaged in damages.items():
            with self.subTest(label):
                with open(record, "wb") as f:
                    f.write(damaged)
                self.assertEqual(self.reads_of("--dry-run"), set(FILES))
        # A run writes it anew.
        self.assertEqual(self.reads_of(), set(FILES))
        self.assertEqual(self.reads_of(), set())


class DroppedFiles(E2ECase):
    def test_a_release_that_drops_files_removes_those_still_as_installed(self):
        v1 = dict(FILES, **{"data/old/a.pak": b"dropped", "data/old/b.pak": b"dropped too",
                            "data/changed.pak": b"dropped, changed by the player"})
        server = self.serve(v1)
        root = self.install_dir({"saves/slot1.sav": b"the player's save"})
        env = self.env(server)
        self.assertEqual(self.run_updater([], root, env).status, 0)
        with open(os.path.join(root, "data", "changed.pak"), "ab") as f:
            f.write(b" and then some")

        v2 = dict(FILES)
        v2["data/maps/harbour.pak"] = b"harbour v2"
        server.files = v2
        dry = self.run_updater(["--dry-run"], root, env)
        self.assertEqual(dry.status, 0, dry.err)
        self.assertEqual(dry.out.splitlines()[2:], [
            "♻️ Out-of-date: data/maps/harbour.pak",
            "🗑️ No longer part of the game: data/old/a.pak",
            "🗑️ No longer part of the game: data/old/b.pak",
            "[3/5] 🔍 Dry-run complete. 1 file(s) would be updated."])
        self.assertIn("data/old/a.pak", read_tree(root))

        result = self.run_updater([], root, env)
        self.assertEqual(result.status, 0, result.err)
        self.assertIn("🗑️ Removed 2 file(s) that the game no longer uses\n", result.out)
        self.assertEqual(read_tree(root), dict(v2, **{
            "data/changed.pak": b"dropped, changed by the player and then some",
            "saves/slot1.sav": b"the player's save"}))
        self.assertFalse(os.path.exists(os.path.join(root, "data", "old")))

        # Nothing is removed twice, and the player's file is never touched again.
        again = self.run_updater([], root, env)
        self.assertEqual(again.status, 0, again.err)
        self.assertNotIn("Removed", again.out)
        self.assertIn("data/changed.pak", read_tree(root))


if __name__ == "__main__":
    unittest.main()
