"""Patches from block indexes: tarnwick-manifest writes an index beside every large file,
nginx serves the release as a plain folder, and the updater fetches only the parts of a
large file that its local copy lacks, falling back to the whole file whenever that road
fails. What nginx sent comes from its access log."""
import json
import os
import subprocess
import unittest

from harness import BIN, RUNNER, E2ECase, certs, read_tree, sha256_hex, write_tree
from nginx import Nginx

MANIFEST_BIN = os.environ.get("TARNWICK_MANIFEST_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-manifest")

BLOCK = 4096
# Small files stand for game-sized ones: the thresholds come down with them.
SETTINGS = {"TARNWICK_BLOCKS_THRESHOLD": "65536", "TARNWICK_BLOCK_SIZE": str(BLOCK)}
STAGING = "65536"
SIZE = 300 * 1024 + 123  # 76 blocks, the last one short


def index_size(size):
    return 24 + 20 * -(-size // BLOCK)


def read_manifest(folder):
    with open(os.path.join(folder, "manifest.json")) as f:
        return json.load(f)["files"]


def changed_in_place(data, places, length=10):
    out = bytearray(data)
    for at in places:
        out[at:at + length] = os.urandom(length)
    return bytes(out)


class Patches(E2ECase):
    def publish(self, folder, **extra):
        env = {**os.environ, **SETTINGS, **extra}
        for name, value in extra.items():
            if value is None:
                env.pop(name)
        return subprocess.run([*RUNNER, MANIFEST_BIN, folder], cwd=self.tmp, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)

    def test_only_what_changed_is_fetched_and_every_failure_falls_back_to_the_whole_file(self):
        base = {name: os.urandom(SIZE) for name in
                ("changed", "shifted", "truncated", "grown", "different", "whole_only",
                 "corrupt", "lying", "missing")}
        new = {
            # Three small changes, one across a block boundary: four blocks.
            "changed": changed_in_place(base["changed"], [5000, 40 * BLOCK - 4, 200000]),
            # Data inserted at the front and removed in the middle shifts every block.
            "shifted": os.urandom(10000) + base["shifted"][:150000] + base["shifted"][157000:],
            "truncated": base["truncated"][:200000],
            "grown": base["grown"] + os.urandom(20000),
            "different": os.urandom(SIZE),
            "whole_only": changed_in_place(base["whole_only"], [1000]),
            "corrupt": changed_in_place(base["corrupt"], [1000]),
            "lying": changed_in_place(base["lying"], [1000]),
            "missing": base["missing"],
        }
        release = {f"data/{name}.pak": content for name, content in new.items()}
        release["small.txt"] = b"below every threshold\n"
        served = os.path.join(self.tmp, "served")
        write_tree(served, release)
        published = self.publish(served)
        self.assertEqual(published.returncode, 0, published.stderr.decode(errors="replace"))

        manifest = read_manifest(served)
        for path, content in release.items():
            index = manifest[path].get("blocks")
            if path == "small.txt":
                self.assertIsNone(index)
                continue
            self.assertEqual(index, f".tarnwick-blocks/{sha256_hex(content)}.blocks")
            with open(os.path.join(served, index), "rb") as f:
                self.assertEqual(len(f.read()), index_size(len(content)), path)
        # A broken index, and one that is well formed but describes another file of the same
        # size (the local copy): the assembled file would be that one, which the digest
        # refuses.
        corrupt = os.path.join(served, manifest["data/corrupt.pak"]["blocks"])
        with open(corrupt, "r+b") as f:
            f.truncate(os.path.getsize(corrupt) - 1)
        lying = os.path.join(served, manifest["data/lying.pak"]["blocks"])
        impostor = os.path.join(self.tmp, "impostor")
        write_tree(impostor, {"data/lying.pak": base["lying"]})
        self.assertEqual(self.publish(impostor).returncode, 0)
        with open(os.path.join(impostor, ".tarnwick-blocks",
                               sha256_hex(base["lying"]) + ".blocks"), "rb") as f:
            impostor_index = f.read()
        with open(lying, "wb") as f:
            f.write(impostor_index)

        nginx = Nginx(certs(), served, whole_only=["data/whole_only.pak"]).start()
        self.addCleanup(nginx.stop)
        installed = {f"data/{name}.pak": content for name, content in base.items()
                     if name != "missing"}
        root = self.install_dir(installed)

        result = self.run_updater(["--count", "3"], root, self.env(
            host=nginx.host, TARNWICK_STAGING_THRESHOLD=STAGING, TARNWICK_PATCH_LOG="1"))

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), release)

        requests = {}  # path -> [(status, body bytes sent)]
        for status, size, path in nginx.body_bytes():
            requests.setdefault(path, []).append((status, size))

        def sent(path):
            return sum(size for _, size in requests.get(path, []))

        # Patched: the index and little more than the blocks that changed, by range only.
        for name, blocks in (("changed", 4), ("shifted", 5), ("truncated", 1), ("grown", 6)):
            path = f"data/{name}.pak"
            self.assertLessEqual(sent(path) + sent(manifest[path]["blocks"]),
                                 index_size(len(new[name])) + blocks * BLOCK, name)
            self.assertEqual({status for status, _ in requests[path]}, {206}, name)
        # Fallen back: the whole file once more, as today.
        for name in ("different", "whole_only", "corrupt", "lying", "missing"):
            path = f"data/{name}.pak"
            self.assertIn((200, len(new[name])), requests[path], name)
        # A copy without a block in common gets the whole file, not every block by range; a
        # lying index leads to a file whose digest is refused, never to the wrong file.
        self.assertEqual(requests["data/different.pak"], [(200, SIZE)])
        self.assertEqual(requests["data/lying.pak"], [(200, SIZE)])
        # No local copy: nothing to patch, so no index is asked for.
        self.assertNotIn(manifest["data/missing.pak"]["blocks"], requests)
        # Every other index once, whether its patch fell back or not.
        for name in new:
            if name != "missing":
                self.assertEqual(len(requests[manifest[f"data/{name}.pak"]["blocks"]]), 1, name)
        # The log says what each large file took and why a fallback came whole; the files
        # no patch was offered for are not in it.
        log = sorted(line for line in result.err.splitlines() if ": patched, " in line
                     or ": whole download: " in line)
        self.assertEqual([line.split(" (")[0].split(",")[0] for line in log], [
            "data/changed.pak: patched",
            "data/corrupt.pak: whole download: the block index was refused",
            "data/different.pak: whole download: no local file holds a sampled block of the "
            "new version",
            "data/grown.pak: patched",
            "data/lying.pak: whole download: the patched file's digest did not match",
            "data/missing.pak: whole download: no local file to take blocks from",
            "data/shifted.pak: patched",
            "data/truncated.pak: patched",
            "data/whole_only.pak: whole download: a range of the file was refused",
        ])
        self.assertIn("data/whole_only.pak: whole download: a range of the file was refused "
                      "(status 200 to a range)", log)
        # Nothing of the road is left behind.
        self.assertEqual(sorted(n for n in os.listdir(os.path.join(root, "data"))
                                if n.startswith(".tarnwick-")), [])

    def test_blocks_are_taken_from_files_the_release_dropped_and_from_current_ones(self):
        archive, split, base = os.urandom(SIZE), os.urandom(SIZE), os.urandom(SIZE)
        half = 150000  # within a block: the first part ends in a short block
        first = {"data/archive.pak": archive, "data/split.pak": split, "data/base.pak": base,
                 "small.txt": b"first\n"}
        second = {
            # Renamed into a new folder, the same bytes.
            "data/moved/archive.pak": archive,
            # Split into two.
            "data/split-1.pak": split[:half],
            "data/split-2.pak": split[half:],
            # Current, and a new file made mostly of its bytes.
            "data/base.pak": base,
            "data/extended.pak": base[:100000] + os.urandom(5000) + base[100000:],
            "small.txt": b"second\n",
        }
        root = self.install_dir()
        for release, files in enumerate((first, second)):
            served = os.path.join(self.tmp, f"served-{release}")
            write_tree(served, files)
            published = self.publish(served)
            self.assertEqual(published.returncode, 0, published.stderr.decode(errors="replace"))
            nginx = Nginx(certs(), served).start()
            self.addCleanup(nginx.stop)
            result = self.run_updater([], root, self.env(
                host=nginx.host, TARNWICK_STAGING_THRESHOLD=STAGING))
            self.assertEqual(result.status, 0, result.err)
            self.assertEqual(read_tree(root), files)
        manifest = read_manifest(served)

        asked = {}  # path -> [(status, body bytes, Range)]
        for status, size, path, byte_range in nginx.ranges():
            asked.setdefault(path, []).append((status, size, byte_range))
        # The renamed archive: its index, and not one byte of the file.
        self.assertNotIn("data/moved/archive.pak", asked)
        self.assertIn(manifest["data/moved/archive.pak"]["blocks"], asked)
        # The split: the first part's short last block alone; the second part ends where the
        # old archive ended, its short last block too.
        short = half - half // BLOCK * BLOCK
        self.assertEqual(asked["data/split-1.pak"],
                         [(206, short, f"bytes={half - short}-{half - 1}")])
        self.assertNotIn("data/split-2.pak", asked)
        # The new file: only the blocks the inserted bytes touch, from the current file.
        ranges = asked["data/extended.pak"]
        self.assertEqual({status for status, _, _ in ranges}, {206})
        self.assertLessEqual(sum(size for _, size, _ in ranges), 5000 + 2 * BLOCK)
        for _, _, byte_range in ranges:
            first_byte, last_byte = map(int, byte_range.removeprefix("bytes=").split("-"))
            self.assertLess(first_byte, 105000, byte_range)
            self.assertGreaterEqual(last_byte, 100000, byte_range)
        self.assertNotIn("data/base.pak", asked)

    def test_small_scattered_edits_cost_the_small_blocks_they_touch(self):
        # Without a block size set, the publisher picks each file's: 8 KiB for these.
        fine = 8192
        size = 512 * 1024 + 300
        edits = {  # path -> offsets of 4 KiB edits: within one block, or across two
            "data/one.pak": [1000, 20 * fine + 6000, 40 * fine],
            "data/two.pak": [3 * fine + 4096, 50 * fine + 7000, 51 * fine + 100],
            "data/three.pak": [size - 4096],
        }
        old = {path: os.urandom(size) for path in edits}
        new = {path: changed_in_place(old[path], places, 4096) for path, places in edits.items()}
        served = os.path.join(self.tmp, "served")
        write_tree(served, new)
        published = self.publish(served, TARNWICK_BLOCK_SIZE=None)
        self.assertEqual(published.returncode, 0, published.stderr.decode(errors="replace"))
        manifest = read_manifest(served)
        nginx = Nginx(certs(), served).start()
        self.addCleanup(nginx.stop)
        root = self.install_dir(old)

        result = self.run_updater([], root, self.env(
            host=nginx.host, TARNWICK_STAGING_THRESHOLD=STAGING))

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), new)
        asked = {}
        for status, _, path, byte_range in nginx.ranges():
            asked.setdefault(path, set()).add((status, byte_range))
        for path, places in edits.items():
            with open(os.path.join(served, manifest[path]["blocks"]), "rb") as f:
                self.assertEqual(int.from_bytes(f.read()[8:12], "little"), fine, path)
            touched = sorted({block for at in places
                              for block in range(at // fine, (at + 4095) // fine + 1)})
            merged = []  # neighbouring blocks are asked for in one range
            for block in touched:
                if merged and merged[-1][1] == block - 1:
                    merged[-1][1] = block
                else:
                    merged.append([block, block])
            expected = {(206, f"bytes={a * fine}-{min(size, (b + 1) * fine) - 1}")
                        for a, b in merged}
            self.assertEqual(asked[path], expected, path)

    def test_an_index_beyond_the_memory_limit_leaves_the_file_to_a_whole_download(self):
        old = os.urandom(SIZE)
        new = changed_in_place(old, [5000])
        served = os.path.join(self.tmp, "served")
        write_tree(served, {"data/big.pak": new})
        self.assertEqual(self.publish(served).returncode, 0)
        nginx = Nginx(certs(), served).start()
        self.addCleanup(nginx.stop)
        root = self.install_dir({"data/big.pak": old})
        # Room for the manifest, not for the index with what the scan builds from it.
        limit = str(2 * index_size(SIZE))

        result = self.run_updater([], root, self.env(
            host=nginx.host, TARNWICK_STAGING_THRESHOLD=STAGING, TARNWICK_MEMORY_LIMIT=limit))

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), {"data/big.pak": new})
        statuses = [status for status, _, path in nginx.body_bytes() if path == "data/big.pak"]
        self.assertEqual(statuses, [200])

    def test_the_publisher_keeps_the_index_folder_to_itself(self):
        served = os.path.join(self.tmp, "served")
        first = os.urandom(100000)
        write_tree(served, {"big.pak": first, "small.txt": b"x"})
        self.assertEqual(self.publish(served).returncode, 0)
        old_index = f".tarnwick-blocks/{sha256_hex(first)}.blocks"
        self.assertTrue(os.path.exists(os.path.join(served, old_index)))

        # The next release: the old index goes once the manifest names the new one, and the
        # folder is never listed as game files.
        second = os.urandom(100000)
        write_tree(served, {"big.pak": second})
        self.assertEqual(self.publish(served).returncode, 0)
        manifest = read_manifest(served)
        self.assertEqual(sorted(manifest), ["big.pak", "small.txt"])
        self.assertEqual(os.listdir(os.path.join(served, ".tarnwick-blocks")),
                         [f"{sha256_hex(second)}.blocks"])

        # A game file under the folder's name would be lost to players: refused.
        write_tree(served, {".tarnwick-blocks/readme.txt": b"mine"})
        refused = self.publish(served)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(".tarnwick-blocks/readme.txt", refused.stderr.decode(errors="replace"))
        self.assertIn("nothing was written", refused.stderr.decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
