"""The download step end to end: the built program against the local HTTPS update server
(and nginx), in a temporary installation folder, with standard error redirected."""
import collections
import ctypes
import os
import re
import resource
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

from harness import WINDOWS, E2ECase, certs, read_tree, write_tree
from update_server import manifest_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from apache import Apache  # noqa: E402
from nginx import Nginx  # noqa: E402

LARGEST_COUNT = "18446744073709551615"
SKIPPED = " 🚫 Game launch skipped (--start for launching the game after updating)\n"
ELAPSED = r"\d+\.\d\d(?:s|ms|µs|ns)"


def wine_message(code):
    """The system's message for an error code as Wine words it (Windows words some
    differently: "Access is denied." where Wine says "Access denied.")."""
    return {5: "Access denied."}[code]


def report(count, complete=True):
    """The step report of a run that downloads `count` files, as a regular expression."""
    lines = [re.escape("[1/5] 🔍 Fetching manifest...\n"),
             re.escape("[2/5] 🔍 Comparing local files...\n"),
             re.escape(f"[3/5] 🚚 Downloading {count} file(s)...\n")]
    if complete:
        lines += [re.escape("[4/5] ✅ Update complete in ") + ELAPSED + "\n",
                  re.escape("[5/5]" + SKIPPED)]
    return "".join(lines)


def failure_report(total, failures):
    """Standard error of a run whose downloads failed: the exit report listing each line."""
    text = f"Error: {len(failures)} of {total} file(s) could not be updated:"
    return text + "".join(f"\n  {line}" for line in failures) + "\n"


def reply_marked(handler, body, status=200, content_type="application/octet-stream"):
    """Sends a whole response, noting the moment just before its last byte leaves: the
    program cannot have the whole body earlier, so [started, last_byte] lies inside the time
    the program had this request in flight."""
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body[:-1])
    handler.wfile.flush()
    handler.record.last_byte = time.monotonic()
    handler.wfile.write(body[-1:])
    handler.wfile.flush()


def most_at_once(requests):
    """The largest number of [started, last_byte] intervals that overlap."""
    events = []
    for r in requests:
        events += [(r.started, 1), (r.last_byte, -1)]
    now = most = 0
    for _, step in sorted(events, key=lambda e: (e[0], e[1])):
        now += step
        most = max(most, now)
    return most


def open_file_limit(limit):
    """In the child: an open-file limit of `limit`, soft and hard, so the program cannot
    raise it."""
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return preexec


def stat_of(path):
    info = os.stat(path)
    return info.st_ino, info.st_mtime_ns, info.st_size


CAP_DAC_OVERRIDE = 1
CAP_DAC_READ_SEARCH = 2
PR_CAPBSET_DROP = 24


def without_permission_override():
    """In the child: takes away root's power to ignore file permissions (the bounding set
    limits what the program gets when it starts), so a read-only folder refuses it as it
    refuses any user. Does nothing for other users, who never had it."""
    if os.geteuid() != 0:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    for cap in (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH):
        if libc.prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0:
            os._exit(125)


class Downloads(E2ECase):
    def run_update(self, server, root, *args, timeout=120, **env):
        return self.run_updater(list(args), root, self.env(server, **env), timeout=timeout)

    def test_full_update_from_an_empty_folder(self):
        files = {
            "Tarnwick.exe": b"MZ" + os.urandom(3000),
            "data/maps/harbour.pak": os.urandom(200_000),
            "data/maps/deep/er/cave.pak": b"cave",
            "sound/theme one.ogg": os.urandom(70_000),
            "readme.txt": b"hello\r\n",
        }
        server = self.serve(files)
        root = self.install_dir()

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertRegex(result.out, "^" + report(5) + "$")
        self.assertEqual(result.err, "", "the board draws nothing when stderr is no terminal")
        self.assertEqual(read_tree(root), files)
        self.assertEqual(sorted(server.names()), sorted(["manifest.json", *files]))
        # A second run finds everything current and fetches nothing but the manifest.
        again = self.run_update(server, root)
        self.assertEqual(again.status, 0, again.err)
        self.assertRegex(again.out, "^" + report(0) + "$")
        self.assertEqual(server.names().count("manifest.json"), 2)
        self.assertEqual(len(server.names()), len(files) + 2)

    def test_partial_update_leaves_current_files_untouched(self):
        files = {"a.pak": b"new a", "b/b.pak": b"same b", "c.pak": b"same c", "d.pak": b"new d"}
        server = self.serve(files)
        root = self.install_dir({"a.pak": b"old a", "b/b.pak": b"same b", "c.pak": b"same c"})
        old = 1_000_000_000
        for name in ("b/b.pak", "c.pak"):
            os.utime(os.path.join(root, name), (old, old))
        before = {n: stat_of(os.path.join(root, n)) for n in ("b/b.pak", "c.pak")}

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertRegex(result.out, "^" + report(2) + "$")
        self.assertEqual(read_tree(root), files)
        self.assertEqual({n: stat_of(os.path.join(root, n)) for n in before}, before)
        # Both downloads run at once at the default count: their order at the server is free.
        self.assertEqual(server.names()[0], "manifest.json")
        self.assertEqual(sorted(server.names()[1:]), ["a.pak", "d.pak"])

    def test_count_one_fetches_strictly_one_after_another_in_list_order(self):
        files = {name: os.urandom(50_000) for name in
                 ("z.pak", "a/b.pak", "m.pak", "a.pak", "b c.pak")}
        server = self.serve(files)
        for name, content in files.items():
            server.routes[name] = lambda h, c=content: reply_marked(h, c)
        root = self.install_dir()

        result = self.run_update(server, root, "--count", "1")

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), files)
        downloads = [r for r in server.requests if r.name != "manifest.json"]
        self.assertEqual([r.name for r in downloads], sorted(files))
        for earlier, later in zip(downloads, downloads[1:]):
            self.assertGreater(later.started, earlier.last_byte,
                               f"{later.name} was requested while {earlier.name} was in flight")

    def test_default_count_keeps_at_most_three_downloads_in_flight(self):
        files = {f"file{i}.pak": os.urandom(20_000) for i in range(8)}
        server = self.serve(files)
        lock = threading.Lock()
        arrived = [0]
        release = threading.Event()
        self.addCleanup(release.set)

        def held_until_three(handler, content):
            # Answers wait until three requests are open, so that the limit is really
            # reached, and a second longer, so that a fourth would be seen had the program
            # let one start; after that everything is answered at once.
            with lock:
                arrived[0] += 1
                if arrived[0] == 3:
                    threading.Timer(1.0, release.set).start()
            release.wait(30)
            reply_marked(handler, content)

        for name, content in files.items():
            server.routes[name] = lambda h, c=content: held_until_three(h, c)
        root = self.install_dir()

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(read_tree(root), files)
        downloads = [r for r in server.requests if r.name != "manifest.json"]
        self.assertEqual(len(downloads), len(files))
        # Measured from the requests' own timings: the server's in-flight counter also counts
        # handlers still tidying up after their last byte left.
        self.assertEqual(most_at_once(downloads), 3)

    def test_failed_files_end_the_run_with_every_one_listed(self):
        served = {"a.pak": b"good a", "b.pak": b"what the server has", "d.pak": b"good d",
                  "e/folder.pak": b"blocked", "f.pak": b"good f"}
        wanted = dict(served, **{"b.pak": b"what the manifest wants", "c.pak": b"missing"})
        server = self.serve(served, manifest=manifest_for(wanted))
        root = self.install_dir({"b.pak": b"old b", "c.pak": b"old c",
                                 "e/folder.pak/inside": b"keep"})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 1)
        self.assertRegex(result.out, "^" + report(6, complete=False) + "$")
        self.assertEqual(result.err, failure_report(6, [
            "b.pak (error: Hash mismatch for b.pak)",
            # The server's 404 page: the text keeps what happened beside the digest's word.
            "c.pak (error: Hash mismatch for c.pak (the host answered 404 Not Found))",
            # Creating a file over a folder: Windows refuses access, with its own message.
            "e/folder.pak (error: " + (wine_message(5) if WINDOWS else "Is a directory") +
            f" (os error {5 if WINDOWS else 21}))",
        ]))
        tree = read_tree(root)
        self.assertEqual(tree, {"a.pak": b"good a", "b.pak": b"old b", "c.pak": b"old c",
                                "d.pak": b"good d", "e/folder.pak/inside": b"keep",
                                "f.pak": b"good f"})
        self.assertIn("c.pak", server.names())

    def test_a_response_is_taken_whatever_its_status(self):
        content = b"right body, wrong status"
        files = {"err.pak": content, "empty.dat": b"", "long.bin": b"short now"}
        server = self.serve(files)
        server.routes["err.pak"] = lambda h: h.reply(500, content)
        root = self.install_dir({"long.bin": b"x" * 100_000})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertRegex(result.out, "^" + report(3) + "$")
        self.assertEqual(read_tree(root), files)
        self.assertEqual(os.path.getsize(os.path.join(root, "long.bin")), len(b"short now"))

    @unittest.skipIf(WINDOWS, "folder permissions are POSIX modes, which Wine does not enforce")
    def test_a_read_only_folder_refuses_the_file_and_its_folders(self):
        files = {"ro/new.pak": b"new", "ro/sub/deep.pak": b"deep", "ok.pak": b"ok"}
        server = self.serve(files)
        root = self.install_dir({"ro/old.txt": b"old"})
        ro = os.path.join(root, "ro")
        os.chmod(ro, 0o555)
        self.addCleanup(os.chmod, ro, 0o755)
        self._skip_unless_refused(ro)

        result = self.run_updater([], root, self.env(server), preexec_fn=without_permission_override)

        self.assertEqual(result.status, 1)
        self.assertEqual(result.err, failure_report(3, [
            "ro/new.pak (error: Permission denied (os error 13))",
            "ro/sub/deep.pak (error: Permission denied (os error 13))",
        ]))
        self.assertEqual(read_tree(root), {"ok.pak": b"ok", "ro/old.txt": b"old"})

    def _skip_unless_refused(self, folder):
        probe = os.path.join(folder, "probe")
        status = subprocess.run(["sh", "-c", f"exec 2>/dev/null; : > '{probe}'"],
                                preexec_fn=without_permission_override).returncode
        if status == 125:
            self.skipTest("running as root without the right to give up root's override of "
                          "file permissions (CAP_SETPCAP), so a read-only folder refuses nothing")
        if status == 0:
            os.unlink(probe)
            self.skipTest("a read-only folder accepted a new file here (privileges that cannot "
                          "be given up), so there is no refusal to test")

    @unittest.skipIf(WINDOWS, "FIFOs and device links are POSIX fixtures")
    def test_special_files_are_out_of_date_and_fail_without_blocking(self):
        # A FIFO would block a read until some writer came, and /dev/zero never ends.
        files = {"fifo.pak": b"fifo", "zero.pak": b"zero", "ok.pak": b"ok"}
        server = self.serve(files)
        root = self.install_dir()
        os.mkfifo(os.path.join(root, "fifo.pak"))
        os.symlink("/dev/zero", os.path.join(root, "zero.pak"))

        dry = self.run_update(server, root, "--dry-run", timeout=60)
        self.assertEqual(dry.status, 0, dry.err)
        self.assertIn("♻️ Out-of-date: fifo.pak\n♻️ Out-of-date: ok.pak\n"
                      "♻️ Out-of-date: zero.pak\n", dry.out)

        result = self.run_update(server, root, timeout=60)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err, failure_report(3, [
            "fifo.pak (error: No such device or address (os error 6))",
            "zero.pak (error: Operation not supported (os error 95))",
        ]))
        # Not read_tree: reading the FIFO or the device would block the test itself.
        with open(os.path.join(root, "ok.pak"), "rb") as f:
            self.assertEqual(f.read(), b"ok")
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(root, "fifo.pak")).st_mode))
        self.assertEqual(os.readlink(os.path.join(root, "zero.pak")), "/dev/zero")

    @unittest.skipIf(WINDOWS, "a file-size limit and its signal are POSIX's; Windows has neither")
    def test_a_write_over_the_file_size_limit_fails_the_file(self):
        files = {"big.pak": os.urandom(300_000), "small.pak": b"small"}
        server = self.serve(files)
        root = self.install_dir()

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

        result = self.run_updater([], root, self.env(server), preexec_fn=limit_file_size)

        self.assertEqual(result.status, 1, "SIGXFSZ must not end the process")
        self.assertEqual(result.err, failure_report(2, [
            "big.pak (error: File too large (os error 27))"]))
        self.assertEqual(os.path.getsize(os.path.join(root, "big.pak")), 100_000)
        self.assertEqual(read_tree(root)["small.pak"], b"small")

    def test_a_connection_dropped_mid_body_fails_the_file(self):
        content = os.urandom(100_000)
        files = {"data/cut.pak": content, "fine.pak": b"fine"}
        server = self.serve(files)

        def cut(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(content)))
            handler.end_headers()
            handler.wfile.write(content[:10_000])
            handler.wfile.flush()
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)

        server.routes["data/cut.pak"] = cut
        root = self.install_dir({"data/cut.pak": b"old"})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 1)
        self.assertRegex(result.err, "^" + re.escape(
            "Error: 1 of 2 file(s) could not be updated:\n"
            "  data/cut.pak (error: request or response body error: ") + r"[^\n]+\)\n$")
        self.assertEqual(read_tree(root), {"data/cut.pak": b"old", "fine.pak": b"fine"})

    def test_a_stalled_server_fails_the_file_after_the_stall_timeout(self):
        files = {"a-before-head.pak": b"x" * 1000, "b-in-body.pak": b"y" * 100_000,
                 "c.pak": b"fine"}
        server = self.serve(files)
        release = threading.Event()
        self.addCleanup(release.set)

        def in_body(handler):
            handler.send_response(200)
            handler.send_header("Content-Length", str(len(files["b-in-body.pak"])))
            handler.end_headers()
            handler.wfile.write(b"y" * 5000)
            handler.wfile.flush()
            release.wait(120)

        server.routes["a-before-head.pak"] = lambda h: release.wait(120)
        server.routes["b-in-body.pak"] = in_body
        root = self.install_dir()

        result = self.run_update(server, root, TARNWICK_STALL_TIMEOUT="2", timeout=90)

        self.assertEqual(result.status, 1)
        url = f"https://{server.host}/tarnwick/files/a-before-head.pak"
        self.assertRegex(result.err, "^" + re.escape(
            "Error: 2 of 3 file(s) could not be updated:\n"
            f"  a-before-head.pak (error: error sending request for url ({url}): ")
            + r"[^\n]+\)\n" + re.escape(
            "  b-in-body.pak (error: request or response body error: ") + r"[^\n]+\)\n$")
        self.assertEqual(read_tree(root), {"c.pak": b"fine"})

    def test_a_redirect_from_https_to_plain_http_fails_the_file(self):
        files = {"evil.pak": b"evil", "fine.pak": b"fine"}
        server = self.serve(files)
        plain = self.plain_listener()
        target = f"http://localhost:{plain.getsockname()[1]}/tarnwick/files/evil.pak"
        server.routes["evil.pak"] = lambda h: h.reply(302, b"", "text/html",
                                                      [("Location", target)])
        root = self.install_dir({"evil.pak": b"old"})

        result = self.run_update(server, root)

        self.assertEqual(result.status, 1)
        url = f"https://{server.host}/tarnwick/files/evil.pak"
        self.assertEqual(result.err, failure_report(2, [
            f"evil.pak (error: error following redirect for url ({url}): "
            "redirect from https to plain http refused)"]))
        self.assertEqual(read_tree(root), {"evil.pak": b"old", "fine.pak": b"fine"})
        with self.assertRaises(BlockingIOError):
            plain.accept()  # nothing ever connected to the plain-http target

    def test_the_largest_count_under_a_low_open_file_limit(self):
        # Far more files than descriptors, all requested at once over HTTP/1.1 (a connection
        # each): the requests beyond what the client can connect wait inside it.
        files = {f"d{i % 7}/file{i:04}.dat": os.urandom(64 + i % 300) for i in range(2000)}
        server = self.serve(files)
        root = self.install_dir()

        result = self.run_updater(["--count", LARGEST_COUNT], root, self.env(server),
                                  timeout=300, preexec_fn=open_file_limit(256))

        self.assertEqual(result.status, 0, result.err[:2000])
        self.assertRegex(result.out, "^" + report(2000) + "$")
        self.assertEqual(read_tree(root), files)

    def test_nothing_out_of_date_still_reports_the_download_step(self):
        files = {"a.pak": b"a", "data/b.pak": b"b"}
        server = self.serve(files)
        root = self.install_dir(files)

        result = self.run_update(server, root)

        self.assertEqual(result.status, 0, result.err)
        self.assertRegex(result.out, "^" + report(0) + "$")
        self.assertEqual(result.err, "")
        self.assertEqual(server.names(), ["manifest.json"])


    def test_names_windows_cannot_store_fail_there_before_any_request(self):
        files = {"CON": b"device", "data/a*b.pak": b"star", "trailing.": b"dot",
                 "data/ok.pak": b"fine"}
        server = self.serve(files)
        root = self.install_dir()

        result = self.run_updater([], root, self.env(server))

        if not WINDOWS:
            # Linux stores any such name.
            self.assertEqual(result.status, 0, result.err)
            self.assertEqual(read_tree(root), files)
            return
        reasons = {"CON": '"CON" is the name of a device there',
                   "data/a*b.pak": '"a*b.pak" holds "*", which Windows does not allow in names',
                   "trailing.": '"trailing." ends in a dot, which Windows drops from names'}
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err, failure_report(4, [
            f"{path} (error: cannot be stored on Windows: {reasons[path]})"
            for path in ("CON", "data/a*b.pak", "trailing.")]))
        self.assertEqual(read_tree(root), {"data/ok.pak": b"fine"})
        self.assertEqual(server.names(), ["manifest.json", "data/ok.pak"])


class AgainstNginx(E2ECase):
    def assert_full_update_from(self, server_class):
        """A release in folders, served by a real web server over HTTPS (HTTP/2 where the
        client offers it), updates a folder with one stale file."""
        served = os.path.join(self.tmp, "served")
        files = {
            "Tarnwick.exe": b"MZ" + os.urandom(5000),
            "data/maps/harbour.pak": os.urandom(3 * 1024 * 1024 + 17),
            "data/maps/empty.dat": b"",
            "music/theme one.ogg": os.urandom(40_000),
        }
        write_tree(served, files)
        write_tree(served, {"manifest.json": manifest_for(files)})
        server = server_class(certs(), served).start()
        self.addCleanup(server.stop)
        root = self.install_dir({"data/maps/harbour.pak": b"old, and longer than nothing"})

        result = self.run_updater([], root, self.env(host=server.host))

        self.assertEqual(result.status, 0, result.err)
        self.assertRegex(result.out, "^" + report(4) + "$")
        self.assertEqual(read_tree(root), files)
        protocols = server.protocols()
        self.assertEqual(len(protocols), 5)
        # WinHTTP under Wine offers no HTTP/2 (and fails when asked to): Windows' own does.
        self.assertEqual(set(protocols), {"HTTP/1.1" if WINDOWS else "HTTP/2.0"})

    def test_full_update_over_http2_from_nginx(self):
        self.assert_full_update_from(Nginx)

    def test_the_largest_count_shares_few_http2_connections(self):
        # Every request is made at once; they wait to share connections instead of each
        # opening its own.
        served = os.path.join(self.tmp, "served")
        files = {f"d{i % 7}/file{i:04}.dat": os.urandom(64 + i % 300) for i in range(2000)}
        write_tree(served, files)
        write_tree(served, {"manifest.json": manifest_for(files)})
        nginx = Nginx(certs(), served).start()
        self.addCleanup(nginx.stop)
        root = self.install_dir()

        result = self.run_updater(["--count", LARGEST_COUNT], root, self.env(host=nginx.host),
                                  timeout=300, preexec_fn=open_file_limit(256))

        self.assertEqual(result.status, 0, result.err[:2000])
        self.assertEqual(read_tree(root), files)
        self.assertEqual(len(nginx.protocols()), 2001)
        # nginx lets 128 streams share a connection at once. When it ends a connection after
        # its 1,000th request, the streams it refused go again each on a connection of
        # their own (libcurl's retry), and later requests share again.
        served = collections.Counter(nginx.connections())
        self.assertLessEqual(sum(1 for n in served.values() if n > 1), 2001 // 128 + 4)
        self.assertLessEqual(len(served), 2001 // 10)

    def test_connections_the_server_ends_after_its_quota_lose_no_file(self):
        # nginx ends a connection after a number of requests (1,000 by default; 10 here, so
        # that it happens often). The requests it did not take go again on a new connection
        # without using up a retry: none is allowed here.
        served = os.path.join(self.tmp, "served")
        files = {f"d{i % 3}/f{i:04}.dat": os.urandom(100 + i % 300) for i in range(2000)}
        write_tree(served, files)
        write_tree(served, {"manifest.json": manifest_for(files)})
        nginx = Nginx(certs(), served, requests_per_connection=10).start()
        self.addCleanup(nginx.stop)
        root = self.install_dir()

        for count in ("3", "100"):
            with self.subTest(count=count):
                shutil.rmtree(root)
                os.mkdir(root)
                result = self.run_updater(["--count", count], root,
                                          self.env(host=nginx.host, TARNWICK_RETRIES="0"))
                self.assertEqual(result.status, 0, result.err[:2000])
                self.assertEqual(read_tree(root), files)


class AgainstApache(E2ECase):
    def test_full_update_from_apache_that_allows_encoded_slashes(self):
        # A file's path is one segment of its URL (data%2Fmaps%2Fharbour.pak): Apache serves
        # it once AllowEncodedSlashes is on, as the README asks of hosts.
        AgainstNginx.assert_full_update_from(self, Apache)

if __name__ == "__main__":
    unittest.main()
