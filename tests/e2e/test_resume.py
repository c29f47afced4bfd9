"""Large files on real networks: a staged body survives a failure or a kill and the next
attempt asks only for the rest, a cut or busy answer is retried within the run, a file that
changed on the server comes whole, stale staging files go, a full disk fails the file alone,
and a body longer than the manifest's "size" is refused."""
import json
import os
import re
import subprocess
import threading
import time
import unittest

from harness import (WINDOWS, E2ECase, command, console_text, manifest_for, read_tree,
                     sha256_hex, staging_name, wait_until, write_tree)
from update_server import (chunked, cut_after, drop, etag, hold_after, range_regardless,
                           status, whole)

# Bodies above this many bytes are staged; the suite's files are a few times larger.
THRESHOLD = "65536"
PATH = "data/big.pak"
OLD = b"the installed version"


def body_error(total, path):
    """Standard error of a run whose one failure is `path`, cut short, as a pattern."""
    return ("^" + re.escape(f"Error: 1 of {total} file(s) could not be updated:\n"
                            f"  {path} (error: request or response body error: ")
            + r"[^\n]+\)\n$")


def manifest_listing(files, sizes):
    """The manifest of `files` with a "size" for each (True: their own; a dict: those given),
    or without any (False)."""
    entries = {p: {"hash": sha256_hex(c)} for p, c in files.items()}
    if sizes:
        for p, c in files.items():
            entries[p]["size"] = sizes[p] if isinstance(sizes, dict) else len(c)
    return json.dumps({"files": entries}).encode()


def without_staging(tree):
    return {p: c for p, c in tree.items() if not os.path.basename(p).startswith(".tarnwick-")}


class Resume(E2ECase):
    def run_update(self, server, root, *args, retries="0", **env):
        return self.run_updater(list(args), root, self.env(
            server, TARNWICK_STAGING_THRESHOLD=THRESHOLD, TARNWICK_RETRIES=retries, **env))

    def test_a_killed_run_leaves_what_arrived_and_the_next_run_asks_for_the_rest(self):
        content = os.urandom(1536 * 1024 + 7)
        server = self.serve({PATH: content})
        release = threading.Event()
        self.addCleanup(release.set)
        # Arriving bytes reach the disk in pieces of 256 KiB (the rest when the body ends):
        # the server stops at the end of one.
        first_part = 512 * 1024
        server.faults[PATH] = [hold_after(first_part, release)]
        root = self.install_dir({PATH: OLD})
        staged = os.path.join(root, "data", staging_name(PATH, sha256_hex(content)))

        proc = subprocess.Popen(command(None, []), cwd=root, env=self.env(
            server, TARNWICK_STAGING_THRESHOLD=THRESHOLD), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: os.path.exists(staged) and
                       os.path.getsize(staged) == first_part,
                       f"the staging file held the {first_part} bytes sent")
        finally:
            proc.kill()
            proc.wait()
        release.set()
        # The validator lies beside the staging file, and nothing else was made.
        self.assertEqual(read_tree(root), {PATH: OLD, f"data/{os.path.basename(staged)}":
                                           content[:first_part],
                                           f"data/{os.path.basename(staged)[:-5]}.validator":
                                           etag(content).encode()})
        self.assertEqual(sorted(os.listdir(os.path.join(root, "data"))),
                         sorted([os.path.basename(PATH), os.path.basename(staged),
                                 os.path.basename(staged)[:-5] + ".validator"]))

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        first, second = server.for_name(PATH)
        self.assertEqual(first.sent, first_part)
        self.assertEqual(second.header("Range"), f"bytes={first_part}-")
        self.assertEqual(second.header("If-Range"), etag(content))
        self.assertEqual((second.status, second.sent), (206, len(content) - first_part))
        self.assertEqual(read_tree(root), {PATH: content}, "nothing of the staging left")

    def test_a_body_cut_short_is_taken_up_again_within_the_run(self):
        content = os.urandom(700_000)
        cut = 200_000
        cases = [
            # (name, answers before the normal one, status and body bytes of the second)
            ("the rest", [cut_after(cut)], 206, len(content) - cut),
            ("the whole file again", [cut_after(cut), whole()], 200, len(content)),
        ]
        for name, faults, second_status, second_sent in cases:
            with self.subTest(second_answer=name):
                server = self.serve({PATH: content})
                server.faults[PATH] = faults
                root = self.install_dir({PATH: OLD}, name=name)

                result = self.run_update(server, root, retries="2")

                self.assertEqual(result.status, 0, result.err)
                first, second = server.for_name(PATH)
                self.assertEqual(first.sent, cut)
                self.assertEqual(second.header("Range"), f"bytes={cut}-")
                self.assertEqual(second.header("If-Range"), etag(content))
                self.assertEqual((second.status, second.sent), (second_status, second_sent))
                self.assertEqual(read_tree(root), {PATH: content})

    def test_only_bytes_past_the_furthest_point_count_as_progress(self):
        # A host that ignores Range and cuts every answer short: each attempt starts the file
        # over and reaches no further than the one before, so each uses up a retry. No retry
        # at all is one attempt, however far it got.
        content = os.urandom(3 * 1024 * 1024)
        cut = 1536 * 1024  # past the progress that spares a retry
        for retries, requests in (("0", 1), ("1", 3)):
            with self.subTest(retries=retries):
                server = self.serve({PATH: content})
                server.faults[PATH] = [
                    lambda handler, body: handler.serve_content(body, ranges=False,
                                                                stop_after=cut)] * 10
                root = self.install_dir({PATH: OLD}, name=f"retries-{retries}")
                result = self.run_update(server, root, retries=retries,
                                         TARNWICK_STALL_TIMEOUT="5")
                self.assertEqual(result.status, 1, result.err)
                self.assertEqual(len(server.for_name(PATH)), requests)
                self.assertEqual(read_tree(root)[PATH], OLD)

    def test_a_file_changed_on_the_server_since_the_kept_part_comes_whole(self):
        # The manifest already lists the new release while the server still sends the old
        # file, which is cut: the kept part belongs to content the digest will never match.
        before, after = os.urandom(400_000), os.urandom(450_000)
        cut = 150_000
        for honours_if_range in (True, False):
            with self.subTest(honours_if_range=honours_if_range):
                server = self.serve({PATH: before}, manifest=manifest_for({PATH: after}))
                server.faults[PATH] = [cut_after(cut)]
                root = self.install_dir({PATH: OLD}, name=f"game-{honours_if_range}")
                staged = f"data/{staging_name(PATH, sha256_hex(after))}"

                failed = self.run_update(server, root)

                self.assertEqual(failed.status, 1)
                self.assertRegex(failed.err, body_error(1, PATH))
                self.assertEqual(len(server.for_name(PATH)), 1, "no retry was asked for")
                tree = read_tree(root)
                self.assertEqual(tree[PATH], OLD)
                self.assertEqual(tree[staged], before[:cut], "a failure keeps what arrived")

                server.files[PATH] = after
                if not honours_if_range:
                    server.faults[PATH] = [range_regardless()]
                result = self.run_update(server, root)

                second = server.for_name(PATH)[1]
                self.assertEqual(second.header("Range"), f"bytes={cut}-")
                self.assertEqual(second.header("If-Range"), etag(before))
                if honours_if_range:
                    self.assertEqual((second.status, second.sent), (200, len(after)))
                    self.assertEqual(result.status, 0, result.err)
                    self.assertEqual(read_tree(root), {PATH: after})
                    continue
                # The old part and the new rest: the digest of the whole refuses the mix,
                # and the staging file goes with it.
                self.assertEqual(second.status, 206)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.err, "Error: 1 of 1 file(s) could not be updated:\n"
                                             f"  {PATH} (error: Hash mismatch for {PATH})\n")
                self.assertEqual(read_tree(root), {PATH: OLD})
                again = self.run_update(server, root)
                self.assertEqual(again.status, 0, again.err)
                self.assertIsNone(server.for_name(PATH)[2].header("Range"))
                self.assertEqual(read_tree(root), {PATH: after})

    def test_kept_bytes_the_server_cannot_continue_start_the_file_over(self):
        # A server that takes the If-Range as matching yet holds fewer bytes than were kept
        # answers 416: the kept part is dropped and the file comes whole, in the same run.
        before, after = os.urandom(400_000), os.urandom(100_000)
        server = self.serve({PATH: before}, manifest=manifest_for({PATH: after}))
        server.faults[PATH] = [cut_after(150_000)]
        root = self.install_dir({PATH: OLD})
        self.assertEqual(self.run_update(server, root).status, 1)

        server.files[PATH] = after
        server.faults[PATH] = [range_regardless()]
        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual([(r.header("Range"), r.status) for r in server.for_name(PATH)[1:]],
                         [("bytes=150000-", 416), (None, 200)])
        self.assertEqual(read_tree(root), {PATH: after})

    def test_staging_files_of_other_releases_are_removed(self):
        content = os.urandom(200_000)
        # maps/harbour.pak is up to date: a release that went back to it leaves the staging
        # file of the one in between, in a folder where nothing is downloaded.
        harbour = os.urandom(1000)
        server = self.serve({PATH: content, "maps/harbour.pak": harbour})
        stale = staging_name(PATH, sha256_hex(b"a release since replaced"))
        between = staging_name("maps/harbour.pak", sha256_hex(b"the release in between"))
        root = self.install_dir({PATH: OLD, "data/notes.txt": b"the player's own",
                                 f"data/{stale}": os.urandom(100_000),
                                 f"data/{stale[:-len('.part')]}.validator": b'"1234"',
                                 "maps/harbour.pak": harbour,
                                 f"maps/{between}": os.urandom(70_000)})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), {PATH: content, "data/notes.txt": b"the player's own",
                                           "maps/harbour.pak": harbour})

    def small_disk(self, folder):
        """Mounts a 2 MiB file system on `folder` for the rest of the test."""
        os.makedirs(folder)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tarnwick-e2e", folder],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mount.returncode != 0:
            self.skipTest("mounting a tmpfs needs root (CAP_SYS_ADMIN), which this run lacks")
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=True)

    @unittest.skipIf(WINDOWS, "a small file system is mounted with Linux's mount, and the "
                              "message checked is Linux's")
    def test_a_full_disk_fails_the_file_alone(self):
        # The big file's folder is a 2 MiB file system, half of it taken by a file of the
        # player's; the small file lives outside it. Listed with its size, the file is
        # written until the system refuses; without one, it stops while room remains.
        content = os.urandom(1536 * 1024)
        files = {PATH: content, "small.pak": b"new small"}
        for sizes in (True, False):
            with self.subTest(sizes_listed=sizes):
                server = self.serve(files, manifest=manifest_listing(files, sizes=sizes))
                root = self.install_dir({"small.pak": b"old small"}, name=f"game-{sizes}")
                data = os.path.join(root, "data")
                self.small_disk(data)
                filler = os.path.join(data, "recording.mp4")
                write_tree(root, {PATH: OLD, "data/recording.mp4": os.urandom(1 << 20)})

                result = self.run_update(server, root)

                self.assertEqual(result.status, 1)
                if sizes:
                    self.assertEqual(result.err, "Error: 1 of 2 file(s) could not be updated:\n"
                                     f"  {PATH} (error: No space left on device (os error 28))\n")
                else:
                    self.assertRegex(result.err, body_error(2, PATH))
                tree = without_staging(read_tree(root))
                self.assertEqual(tree[PATH], OLD)
                self.assertEqual(tree["small.pak"], b"new small")
                if not sizes:
                    continue
                # With room again, the next run goes on from what the first one kept.
                kept = os.path.getsize(os.path.join(data, staging_name(PATH, sha256_hex(content))))
                self.assertGreater(kept, 0)
                os.remove(filler)

                again = self.run_update(server, root)

                self.assertEqual(again.status, 0, again.err)
                self.assertEqual(server.for_name(PATH)[-1].header("Range"), f"bytes={kept}-")
                self.assertEqual(read_tree(root), files)

    def test_a_body_longer_than_the_listed_size_fails(self):
        files = {"a.pak": os.urandom(1000), "data/b.pak": os.urandom(300_000),
                 "c.pak": os.urandom(100_000)}
        # a.pak is small enough for memory, data/b.pak is staged and comes without a
        # Content-Length, c.pak is listed with its true size.
        listed = {"a.pak": 900, "data/b.pak": 200_000, "c.pak": 100_000}
        server = self.serve(files, manifest=manifest_listing(files, sizes=listed))
        server.faults["data/b.pak"] = [chunked()]
        root = self.install_dir({"a.pak": b"old a", "data/b.pak": b"old b"})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 1)
        longer = "request or response body error: body longer than the {} bytes the manifest lists"
        self.assertEqual(result.err, "Error: 2 of 3 file(s) could not be updated:\n"
                                     f"  a.pak (error: {longer.format(900)})\n"
                                     f"  data/b.pak (error: {longer.format(200_000)})\n")
        self.assertEqual(without_staging(read_tree(root)),
                         {"a.pak": b"old a", "data/b.pak": b"old b", "c.pak": files["c.pak"]})

    @unittest.skipIf(WINDOWS, "Wine follows a Unix link as the system does")
    def test_links_planted_at_the_staging_names_are_never_written_through(self):
        content = os.urandom(300_000)
        server = self.serve({PATH: content})
        root = self.install_dir({PATH: OLD})
        outside = os.path.join(self.tmp, "outside")
        os.makedirs(outside)
        staged = os.path.join(root, "data", staging_name(PATH, sha256_hex(content)))
        for name, at in (("part", staged), ("validator", staged[:-len(".part")] + ".validator")):
            victim = os.path.join(outside, name)
            with open(victim, "wb") as f:
                f.write(b"not the updater's")
            os.symlink(victim, at)

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), {PATH: content})
        self.assertFalse(os.path.islink(os.path.join(root, PATH)))
        self.assertEqual(read_tree(outside), {"part": b"not the updater's",
                                              "validator": b"not the updater's"})

    def test_a_validator_that_cannot_be_sent_back_starts_the_file_over(self):
        content = os.urandom(300_000)
        validators = {"a line feed": etag(content).encode() + b"\n",
                      "a NUL": b'"\0"', "64 KiB of text": b'"' + b"x" * 65536 + b'"'}
        if not WINDOWS:
            validators["a FIFO"] = None
        for name, validator in validators.items():
            with self.subTest(name):
                server = self.serve({PATH: content})
                root = self.install_dir({PATH: OLD}, name=name.replace(" ", "-"))
                staged = os.path.join(root, "data", staging_name(PATH, sha256_hex(content)))
                with open(staged, "wb") as f:
                    f.write(content[:100_000])
                at = staged[:-len(".part")] + ".validator"
                if validator is None:
                    os.mkfifo(at)
                else:
                    with open(at, "wb") as f:
                        f.write(validator)

                result = self.run_update(server, root)

                self.assertEqual(result.status, 0, result.err)
                self.assertIsNone(server.for_name(PATH)[0].header("Range"))
                self.assertEqual(read_tree(root), {PATH: content})

    def test_a_body_shorter_than_the_listed_size_fails(self):
        # The right digest but one byte fewer than listed: the entry cannot hold, and a file
        # taken anyway would be fetched again at every run.
        files = {"a.pak": os.urandom(1000), "data/b.pak": os.urandom(300_000)}
        listed = {"a.pak": 1001, "data/b.pak": 300_001}
        server = self.serve(files, manifest=manifest_listing(files, sizes=listed))
        root = self.install_dir({"a.pak": b"old a", "data/b.pak": b"old b"})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 1)
        shorter = ("request or response body error: body shorter than the {} bytes the "
                   "manifest lists")
        self.assertEqual(result.err, "Error: 2 of 2 file(s) could not be updated:\n"
                                     f"  a.pak (error: {shorter.format(1001)})\n"
                                     f"  data/b.pak (error: {shorter.format(300_001)})\n")
        self.assertEqual(read_tree(root), {"a.pak": b"old a", "data/b.pak": b"old b"})

    def test_a_busy_server_is_asked_again_after_a_pause(self):
        content = os.urandom(100_000)
        server = self.serve({PATH: content})
        server.faults["manifest.json"] = [drop()]
        server.faults[PATH] = [status(503)]
        root = self.install_dir({PATH: OLD})

        result = self.run_in_pty([], root, self.env(server, TARNWICK_STAGING_THRESHOLD=THRESHOLD,
                                                    TARNWICK_RETRIES="2"), stdout_pipe=True)

        self.assertEqual(result.status, 0, result.out + result.err)
        self.assertEqual(read_tree(root), {PATH: content})
        self.assertEqual(server.names(), ["manifest.json"] * 2 + [PATH] * 2)
        self.assertIn(console_text(f"{PATH} (retrying in 1 s: "), result.err)

    def test_a_hosts_retry_after_sets_the_pause(self):
        content = os.urandom(100_000)
        server = self.serve({PATH: content})
        server.faults["manifest.json"] = [status(503, headers=[("Retry-After", "2")])]
        server.faults[PATH] = [status(429, headers=[("Retry-After", "3")])]
        root = self.install_dir({PATH: OLD})

        result = self.run_in_pty([], root, self.env(server, TARNWICK_RETRIES="2"),
                                 stdout_pipe=True)

        self.assertEqual(result.status, 0, result.out + result.err)
        self.assertEqual(read_tree(root), {PATH: content})
        asked = server.requests
        self.assertEqual([r.name for r in asked], ["manifest.json"] * 2 + [PATH] * 2)
        self.assertGreaterEqual(asked[1].started - asked[0].ended, 1.9)
        self.assertGreaterEqual(asked[3].started - asked[2].ended, 2.9)
        self.assertIn(console_text(f"{PATH} (retrying in 3 s: status 429)"), result.err)


if __name__ == "__main__":
    unittest.main()
