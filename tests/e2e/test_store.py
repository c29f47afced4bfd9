"""A store of objects: tarnwick-manifest --store writes each content once under its digest and
the manifest last, the update server serves the store as a plain folder, and the updater
fetches every listed file from its object. Under the windows preset both programs are the
Windows ones, under Wine."""
import json
import os
import subprocess
import threading
import unittest

from harness import (BIN, RUNNER, E2ECase, certs, read_tree, sha256_hex, wait_until,
                     write_tree)
from apache import Apache
from update_server import hold_after, whole

MANIFEST_BIN = os.environ.get("TARNWICK_MANIFEST_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-manifest")
# Small files stand for game-sized ones: the thresholds come down with them.
SETTINGS = {"TARNWICK_BLOCKS_THRESHOLD": "65536", "TARNWICK_BLOCK_SIZE": "4096"}
STAGING = "65536"


def object_of(content):
    digest = sha256_hex(content)
    return f"objects/{digest[:2]}/{digest}"


class StoreCase(E2ECase):
    def setUp(self):
        super().setUp()
        self.store = os.path.join(self.tmp, "store")

    def publish(self, files, *args, name="release"):
        folder = os.path.join(self.tmp, name)
        write_tree(folder, files)
        env = dict(os.environ, **SETTINGS)
        proc = subprocess.run([*RUNNER, MANIFEST_BIN, "--store", self.store, *args, folder],
                              cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        return proc.stdout.decode()

    def serve_store(self):
        """The update server with the store's files as they are now (refresh() again later)."""
        server = self.serve()

        def refresh():
            files = read_tree(self.store, state=True)
            server.manifest = files.pop("manifest.json")
            server.files = files
        refresh()
        return server, refresh

    def update(self, server, root, **extra):
        return self.run_updater([], root, self.env(server, **extra))


class Store(StoreCase):
    def test_written_reused_served_and_pruned(self):
        big = os.urandom(100_000)
        v1 = {"Tarnwick.exe": b"game, version 1\n", "data/a.txt": b"same",
              "data/copy.txt": b"same", "data/big.pak": big}
        out = self.publish(v1)
        self.assertIn("4 file(s)", out)
        self.assertIn("3 new object(s)", out)
        stored = read_tree(self.store, state=True)
        listed = json.loads(stored["manifest.json"])["files"]
        for path, content in v1.items():
            entry = listed[path]
            self.assertEqual(entry["object"], object_of(content), path)
            self.assertEqual(stored[entry["object"]], content, path)
        self.assertEqual(listed["data/big.pak"]["blocks"],
                         f".tarnwick-blocks/{sha256_hex(big)}.blocks")
        self.assertEqual(sorted(p for p in stored if p.startswith("objects/")),
                         sorted({object_of(c) for c in v1.values()}))
        # The release folder stays as it was: everything went into the store.
        self.assertEqual(read_tree(os.path.join(self.tmp, "release")), v1)

        server, refresh = self.serve_store()
        root = self.install_dir()
        run = self.update(server, root)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(read_tree(root), v1)
        # Every file from its object (a content listed twice is asked for twice, as files
        # are); no file by its own name.
        fetched = [n for n in server.names() if n != "manifest.json"]
        self.assertEqual(sorted(fetched), sorted(object_of(c) for c in v1.values()))

        # The next release changes one file: the store gains exactly its object, and no
        # object of the first release is written again.
        stamps = {p: os.stat(os.path.join(self.store, p)).st_mtime_ns
                  for p in stored if p.startswith(("objects/", ".tarnwick-blocks/"))}
        patched = big[:50_000] + b"patched" + big[50_007:]
        v2 = dict(v1, **{"Tarnwick.exe": b"game, version 2\n", "data/big.pak": patched})
        self.assertIn("2 new object(s)", self.publish(v2))
        now = read_tree(self.store, state=True)
        added = sorted(set(now) - set(stored))
        self.assertEqual(added, sorted([object_of(v2["Tarnwick.exe"]), object_of(patched),
                                        f".tarnwick-blocks/{sha256_hex(patched)}.blocks",
                                        "releases/00000002.json"]))
        for path, stamp in stamps.items():
            self.assertEqual(os.stat(os.path.join(self.store, path)).st_mtime_ns, stamp, path)

        refresh()
        before = len(server.names())
        run = self.update(server, root, TARNWICK_STAGING_THRESHOLD=STAGING)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(read_tree(root), v2)
        self.assertEqual(sorted(server.names()[before:]),
                         sorted(["manifest.json", object_of(v2["Tarnwick.exe"]),
                                 f".tarnwick-blocks/{sha256_hex(patched)}.blocks",
                                 object_of(patched)]))
        # A store is fetched with plain slashes, its indexes included: no host has to take
        # encoded ones.
        self.assertEqual([r.raw for r in server.requests if "%" in r.raw], [])
        # The large file was patched from its object: only the changed block was asked for.
        [ranged] = server.for_name(object_of(patched))
        self.assertEqual(ranged.header("Range"), "bytes=49152-53247")

        # Keeping the last release only: the first one's own object and record go.
        out = self.publish(v2, "--prune", "1")
        self.assertIn("0 new object(s)", out)
        self.assertIn("2 object(s) and 1 block index(es)", out)
        pruned = read_tree(self.store, state=True)
        self.assertNotIn(object_of(v1["Tarnwick.exe"]), pruned)
        self.assertEqual(sorted(p for p in pruned if p.startswith("releases/")),
                         ["releases/00000003.json"])
        for content in v2.values():
            self.assertIn(object_of(content), pruned)
        self.assertNotIn(f".tarnwick-blocks/{sha256_hex(big)}.blocks", pruned)

    def test_a_release_published_during_a_download_costs_that_download_nothing(self):
        v1 = {"data/big.pak": os.urandom(600_000), "small.txt": b"one"}
        self.publish(v1)
        server, refresh = self.serve_store()
        big = object_of(v1["data/big.pak"])
        release = threading.Event()
        self.addCleanup(release.set)
        server.faults[big] = [hold_after(256 * 1024, release)]
        root = self.install_dir()
        # One retry: the held body is cut when it is let go, and the download goes on from
        # where it stopped.
        proc = subprocess.Popen([*RUNNER, BIN], cwd=root, env=self.env(
            server, TARNWICK_STAGING_THRESHOLD=STAGING, TARNWICK_RETRIES="1"),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_until(lambda: server.for_name(big), "the big object was asked for")
            v2 = {"data/big.pak": os.urandom(600_000), "small.txt": b"two"}
            self.publish(v2, name="release2")
            refresh()
            release.set()
            out, err = proc.communicate(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
        self.assertEqual(read_tree(root), v1)
        # The first release's objects only, the big one resumed where it was cut.
        requests = server.for_name(big)
        self.assertEqual(len(requests), 2)
        self.assertIsNotNone(requests[1].header("Range"))
        self.assertEqual(server.names().count("manifest.json"), 1)
        self.assertEqual(sorted(set(server.names()) - {"manifest.json"}),
                         sorted([big, object_of(b"one")]))

        # The next run brings the new release whole.
        run = self.update(server, root, TARNWICK_STAGING_THRESHOLD=STAGING)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(read_tree(root), v2)

    def test_stock_apache_serves_a_store(self):
        # Apache as it comes refuses encoded slashes; a store needs none, its indexes
        # included: an installation is brought up to date, its large file patched.
        big = os.urandom(200_000)
        self.publish({"data/big.pak": big, "data/small.txt": b"new"})
        apache = Apache(certs(), self.store, encoded_slashes="Off").start()
        self.addCleanup(apache.stop)
        root = self.install_dir({"data/big.pak": big[:100_000] + b"old" + big[100_003:]})
        run = self.run_updater([], root, self.env(host=apache.host,
                                                  TARNWICK_STAGING_THRESHOLD=STAGING))
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(read_tree(root), {"data/big.pak": big, "data/small.txt": b"new"})
        with open(apache.access_log) as f:
            # (status, requested path) from "%D %>s %B %H \"%r\" ..."
            requests = [(line.split()[1], line.split('"')[1].split()[1])
                        for line in f if line.strip()]
        self.assertIn(("200", f"/tarnwick/files/.tarnwick-blocks/{sha256_hex(big)}.blocks"),
                      requests)
        self.assertIn(("206", f"/tarnwick/files/{object_of(big)}"), requests)
        self.assertEqual([r for r in requests if not r[0].startswith("2")], [])

    def test_a_store_inside_the_release_folder_is_refused(self):
        folder = os.path.join(self.tmp, "release")
        write_tree(folder, {"a.txt": b"a"})
        for store in (os.path.join(folder, "store"), folder):
            os.makedirs(store, exist_ok=True)
            proc = subprocess.run([*RUNNER, MANIFEST_BIN, "--store", store, folder],
                                  cwd=self.tmp, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertIn("the store lies inside the release folder", proc.stderr.decode())
            self.assertEqual(read_tree(folder), {"a.txt": b"a"})

    def test_a_signing_key_inside_the_store_is_refused(self):
        # The store is what the studio uploads: a private key there would be published.
        folder = os.path.join(self.tmp, "release")
        write_tree(folder, {"a.txt": b"a"})
        keys = os.path.join(self.store, "keys")
        os.makedirs(keys)
        made = subprocess.run([*RUNNER, MANIFEST_BIN, "--new-key", os.path.join(keys, "studio.key")],
                              cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        proc = subprocess.run([*RUNNER, MANIFEST_BIN, "--store", self.store, "--sign-key",
                               os.path.join(keys, "studio.key"), folder],
                              cwd=self.tmp, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=300)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        self.assertIn("lies inside it and would be uploaded with it", proc.stderr.decode())
        self.assertEqual(sorted(read_tree(self.store)), ["keys/studio.key", "keys/studio.key.pub"])

    def test_an_object_that_names_another_digest_is_fetched_as_a_plain_file(self):
        content, other = b"the listed content\n", b"some other host file\n"
        digest = sha256_hex(content)
        listed = {
            "a.txt": {"hash": digest, "size": len(content), "object": object_of(other)},
            "b.txt": {"hash": digest, "size": len(content),
                      "object": f"objects/{digest[:2]}/../{digest[:2]}/{digest}"},
        }
        server = self.serve({"a.txt": content, "b.txt": content, object_of(other): other,
                             object_of(content): b"never asked for"},
                            manifest=json.dumps({"files": listed}).encode())
        root = self.install_dir()
        run = self.update(server, root)
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(read_tree(root), {"a.txt": content, "b.txt": content})
        self.assertEqual(sorted(server.names()), ["a.txt", "b.txt", "manifest.json"])


class HostCheck(StoreCase):
    def check(self, server, *args):
        proc = subprocess.run([*RUNNER, MANIFEST_BIN, "--check",
                               f"https://{server.host}/tarnwick/files/", *args],
                              cwd=self.tmp, env=self.env(server), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        return proc.returncode, proc.stdout.decode()

    def test_a_good_host_a_missing_object_and_a_host_that_ignores_ranges(self):
        made = subprocess.run([*RUNNER, MANIFEST_BIN, "--new-key", "studio.key"], cwd=self.tmp,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        release = {"data/big.pak": os.urandom(100_000), "a.txt": b"a", "b/c.txt": b"c"}
        self.publish(release, "--sign-key", "studio.key")
        server, _ = self.serve_store()
        status, out = self.check(server, "--count", "2", "--key", "studio.key.pub")
        self.assertEqual(status, 0, out)
        self.assertIn("\u2705 manifest.json: 3 file(s) listed, its signature verified\n", out)
        self.assertIn("\u2705 Every listed file is served exactly: 3 file(s)", out)
        self.assertIn("206 Partial Content", out)
        # A manifest that caches may keep is no fault of what is served, but it is said.
        self.assertIn("\u26a0\ufe0f manifest.json may be kept by caches (no Cache-Control)", out)
        self.assertTrue(out.endswith("\u2705 The host serves the release exactly.\n"), out)
        manifest = server.content_of("manifest.json")
        server.routes["manifest.json"] = lambda handler: handler.reply(
            200, manifest, "application/json", [("Cache-Control", "no-cache")])
        status, out = self.check(server, "--key", "studio.key.pub")
        self.assertEqual(status, 0, out)
        self.assertIn("\u2705 manifest.json is asked for anew by caches (Cache-Control: "
                      "no-cache)\n", out)

        missing = object_of(b"c")
        del server.files[missing]
        # Every answer whole, the one-byte Range request's included.
        server.faults[object_of(release["data/big.pak"])] = [whole(), whole()]
        status, out = self.check(server)
        self.assertEqual(status, 1, out)
        self.assertIn(f'\n  "b/c.txt" ({missing}): the host answered 404 Not Found\n', out)
        self.assertIn('\u274c Range requests are not answered: one byte of "data/big.pak" came '
                      'back as 200 OK', out)
        self.assertTrue(out.endswith("\u274c The host does not serve the release exactly: "
                                     "2 problem(s).\n"), out)

    def test_a_folder_behind_a_host_that_refuses_encoded_slashes(self):
        files = {"a.txt": b"a", "data/b.txt": b"b"}
        manifest = json.dumps({"files": {p: {"hash": sha256_hex(c), "size": len(c)}
                                         for p, c in files.items()}}).encode()
        # The file is there under its folder, but never under its encoded name.
        server = self.serve({"a.txt": b"a"}, manifest=manifest)
        status, out = self.check(server)
        self.assertEqual(status, 1, out)
        self.assertIn('\n  "data/b.txt": the host answered 404 Not Found\n', out)
        self.assertIn("`AllowEncodedSlashes On`", out)


if __name__ == "__main__":
    unittest.main()
