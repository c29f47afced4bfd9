"""Signed releases: tarnwick-manifest signs what it publishes, an updater built with the
release key installs only what that key signed, never a signed release older than the one
installed, and an updater built without a key goes on as before."""
import base64
import json
import os
import shutil
import stat
import subprocess
import unittest

from harness import BIN, RUNNER, WINDOWS, E2ECase, read_tree, sha256_hex, write_tree

SIGNED_BIN = os.environ.get("TARNWICK_SIGNED_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-updater-signed")
MANIFEST_BIN = os.environ.get("TARNWICK_MANIFEST_BIN") or os.path.join(
    os.path.dirname(BIN), "tarnwick-manifest")
# The private half of the key built into SIGNED_BIN: made in the build folder at configure time.
RELEASE_KEY = os.environ.get("TARNWICK_TEST_RELEASE_KEY") or os.path.join(
    os.path.dirname(BIN), "test-release-key", "release.key")

INSTALLED = {"Tarnwick.exe": b"game, version 1\n", "data/map.pak": b"map 1\n"}
RELEASE = {"Tarnwick.exe": b"game, version 2\n", "data/map.pak": b"map 2\n" * 100}


def manifest_bytes(files, published):
    listed = {path: {"hash": sha256_hex(content), "size": len(content)}
              for path, content in files.items()}
    return json.dumps({"published": published, "files": listed}, indent=2,
                      ensure_ascii=False).encode()


def sign(data, key=RELEASE_KEY):
    """The signature file's text, made by openssl: base64 of the DER signature, one line."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=data,
                         stdout=subprocess.PIPE, check=True).stdout
    return base64.b64encode(der) + b"\n"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class SigningCase(E2ECase):
    def publisher(self, *args):
        return subprocess.run([*RUNNER, MANIFEST_BIN, *args], cwd=self.tmp,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)

    def serve_signed(self, manifest, signature):
        """Serves RELEASE with this manifest, and this signature unless it is None (404)."""
        files = dict(RELEASE)
        if signature is not None:
            files["manifest.json.sig"] = signature
        return self.serve(files, manifest=manifest)

    def installation(self, record=None):
        """An installation of the older version with a game that leaves a mark if started."""
        root = self.install_dir(INSTALLED)
        self.mark = os.path.join(self.tmp, "game-started")
        game = os.path.join(root, "Tarnwick.exe")
        if WINDOWS:
            shutil.copy2(os.environ["TARNWICK_TEST_GAME"], game)
            self.release_flag = os.path.join(self.tmp, "release")
            open(self.release_flag, "w").close()  # the game ends at once if ever started
            with open(game + ".test", "w") as f:
                f.write(f"signing\n{windows_path(self.mark)}\n{windows_path(self.release_flag)}\n")
        else:
            with open(game, "w") as f:
                f.write(f"#!/bin/sh\n: > '{self.mark}'\n")
            os.chmod(game, 0o755)
        if record is not None:
            with open(os.path.join(root, ".tarnwick-release"), "w") as f:
                f.write(record + "\n")
        return root


class Publisher(SigningCase):
    def test_new_key_signs_and_key_files_are_guarded(self):
        key = os.path.join(self.tmp, "studio.key")
        made = self.publisher("--new-key", key)
        self.assertEqual(made.returncode, 0, made.stderr)
        if not WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(key).st_mode) & 0o077, 0)
        # openssl reads both halves, and they belong together.
        public = subprocess.run(["openssl", "pkey", "-in", key, "-pubout"], check=True,
                                stdout=subprocess.PIPE).stdout
        with open(key + ".pub", "rb") as f:
            self.assertEqual(f.read(), public)
        again = self.publisher("--new-key", key)
        self.assertEqual(again.returncode, 1)
        self.assertIn(b"Refusing to overwrite", again.stderr)

        root = os.path.join(self.tmp, "release")
        write_tree(root, RELEASE)
        signed = self.publisher("-k", key, root)
        self.assertEqual(signed.returncode, 0, signed.stderr)
        with open(os.path.join(root, "manifest.json"), "rb") as f:
            manifest = f.read()
        self.assertRegex(json.loads(manifest)["published"],
                         r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        with open(os.path.join(root, "manifest.json.sig"), "rb") as f:
            der = base64.b64decode(f.read().strip(), validate=True)
        der_path = os.path.join(self.tmp, "sig.der")
        with open(der_path, "wb") as f:
            f.write(der)
        verified = subprocess.run(["openssl", "dgst", "-sha256", "-verify", key + ".pub",
                                   "-signature", der_path], input=manifest,
                                  stdout=subprocess.PIPE)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        # A second run lists neither the manifest nor its signature.
        self.assertEqual(self.publisher("-k", key, root).returncode, 0)
        with open(os.path.join(root, "manifest.json"), "rb") as f:
            self.assertEqual(set(json.loads(f.read())["files"]), set(RELEASE))

        # A key inside the folder would be published with it.
        inside = os.path.join(root, "keys", "studio.key")
        os.makedirs(os.path.dirname(inside))
        shutil.copy(key, inside)
        os.remove(os.path.join(root, "manifest.json"))
        refused = self.publisher("--sign-key", inside, root)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"lies inside it", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(root, "manifest.json")))


class Updater(SigningCase):
    def test_signed_release_updates_and_records_its_time(self):
        manifest = manifest_bytes(RELEASE, "2026-12-17T13:06:44Z")
        server = self.serve_signed(manifest, sign(manifest))
        root = self.installation()
        result = self.run_updater([], root, self.env(server), binary=SIGNED_BIN)
        self.assertEqual(result.status, 0, result.err)
        tree = read_tree(root)
        self.assertEqual(tree[".tarnwick-release"], b"2026-12-17T13:06:44Z\n")
        for path, content in RELEASE.items():
            self.assertEqual(tree[path], content)
        # The same release again is no older than itself.
        again = self.run_updater([], root, self.env(server), binary=SIGNED_BIN)
        self.assertEqual(again.status, 0, again.err)

    def test_refused_releases_change_nothing(self):
        manifest = manifest_bytes(RELEASE, "2026-12-17T13:06:44Z")
        other_key = os.path.join(self.tmp, "other.key")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", other_key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        replaced = manifest_bytes({**RELEASE, "Tarnwick.exe": b"not the studio's game\n"},
                                  "2026-12-17T13:06:44Z")
        older = manifest_bytes(RELEASE, "2026-11-30T08:00:00Z")
        future = manifest_bytes(RELEASE, "9999-12-31T00:00:00Z")
        mismatch = "The update's signature does not match"
        cases = [
            ("replaced manifest", replaced, sign(manifest), None, mismatch),
            ("replaced signature", manifest, sign(older), None, mismatch),
            ("missing signature", manifest, None, None,
             "The update is not signed: the server answered status 404 for manifest.json.sig"),
            ("truncated signature", manifest, sign(manifest)[:40], None,
             "The update's signature (manifest.json.sig) is malformed: "),
            ("endless signature", manifest, sign(manifest) * 100_000, None,
             "The update's signature (manifest.json.sig) is malformed: it is larger than 16 KiB, "
             "which no signature is"),
            ("another key", manifest, sign(manifest, other_key), None, mismatch),
            ("release from the future", future, sign(future), None,
             "The update server offered a release published in the future "
             "(9999-12-31T00:00:00Z), more than a day ahead of this computer's clock; nothing "
             "was changed."),
            ("older release", older, sign(older), "2026-12-17T13:06:44Z",
             "The update server offered an older version of the game (published "
             "2026-11-30T08:00:00Z) than the one already installed here; nothing was changed."),
        ]
        for name, served, signature, record, error in cases:
            with self.subTest(name):
                server = self.serve_signed(served, signature)
                root = self.installation(record)
                before = read_tree(root)
                # The game is found on PATH, were it ever started.
                env = self.env(server, PATH=root + os.pathsep + os.environ["PATH"])
                if WINDOWS:
                    env["WINEPATH"] = windows_path(root)
                result = self.run_updater(["--start"], root, env, binary=SIGNED_BIN,
                                          to_files=WINDOWS)
                self.assertEqual(result.status, 1, result.err)
                lines = result.err.splitlines()
                self.assertTrue(lines[-1].startswith("Error: " + error), result.err)
                self.assertEqual(read_tree(root), before)
                self.assertFalse(os.path.exists(self.mark))
                self.assertEqual(sorted(set(server.names())),
                                 ["manifest.json", "manifest.json.sig"])
                shutil.rmtree(root)

    def test_signed_bytes_are_read_as_utf8_whatever_the_label_says(self):
        files = {"données/carte.pak": b"map\n"}
        manifest = manifest_bytes(files, "2026-12-17T13:06:44Z")
        server = self.serve({**files, "manifest.json.sig": sign(manifest)})
        server.routes["manifest.json"] = lambda handler: handler.reply(
            200, manifest, "application/json; charset=windows-1252")
        root = self.install_dir()
        result = self.run_updater([], root, self.env(server), binary=SIGNED_BIN)
        self.assertEqual(result.status, 0, result.err)
        self.assertIn("données/carte.pak", server.names())
        self.assertEqual(read_tree(root)["données/carte.pak"], b"map\n")

    def test_unsigned_build_ignores_signatures(self):
        manifest = manifest_bytes(RELEASE, "2026-12-17T13:06:44Z")
        server = self.serve_signed(manifest, b"not a signature\n")
        root = self.installation("2027-01-01T00:00:00Z")
        result = self.run_updater([], root, self.env(server))
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(sorted(server.names()), sorted(["manifest.json", *RELEASE]))
        self.assertEqual(read_tree(root)["Tarnwick.exe"], RELEASE["Tarnwick.exe"])
        self.assertEqual(read_tree(root)[".tarnwick-release"], b"2027-01-01T00:00:00Z\n")


if __name__ == "__main__":
    unittest.main()
