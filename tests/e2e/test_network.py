"""The manifest request over the network: what the update server sees, how each kind of
failure to reach it is reported, and how error responses are treated."""
import os
import re
import resource
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import BIN, WINDOWS, E2ECase, UpdateServer, certs, make_certs, manifest_for
from connect_proxy import ConnectProxy  # noqa: E402 (found through the harness's path)

STEP1 = "[1/5] 🔍 Fetching manifest...\n"
STEP2 = "[2/5] 🔍 Comparing local files...\n"

FILES = {"Tarnwick.exe": b"game", "data/maps/harbour.pak": b"harbour"}


def free_port():
    """A loopback port that nobody listens on (it was free a moment ago)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def redirect_to(name):
    def route(handler):
        handler.reply(302, b"", "text/html", [("Location", "/tarnwick/files/" + name)])
    return route


class NetworkTest(E2ECase):
    def manifest_url(self, host):
        return f"https://{host}/tarnwick/files/manifest.json"

    def assert_fails(self, result, message):
        """The run stopped at step 1 with `message` as its whole error report."""
        self.assertEqual(result.err, f"Error: {message}\n")
        self.assertEqual(result.out, STEP1)
        self.assertEqual(result.status, 1)

    def test_unreachable_servers_are_send_errors(self):
        port = free_port()
        cases = [
            ("nonexistent.invalid",
             "could not resolve host: nonexistent.invalid"),
            (f"127.0.0.1:{port}",
             f"failed to connect to 127.0.0.1 port {port}: " +
             ("The connection to the server could not be established (os error 12029)"
              if WINDOWS else "Connection refused (os error 111)")),
        ]
        game = self.install_dir()
        for host, cause in cases:
            with self.subTest(host=host):
                result = self.run_updater(["--dry-run"], game, self.env(host=host))
                self.assert_fails(result, "error sending request for url "
                                          f"({self.manifest_url(host)}): {cause}")

    def test_files_are_not_tried_one_by_one_once_the_host_is_down_for_them(self):
        # The manifest came, then the host hangs up on every file: after a few files in a
        # row, the rest fail at once, each one named, instead of each taking its retries.
        files = {f"f{i:02d}.pak": b"content %d" % i for i in range(12)}
        server = self.serve(files)
        for name in files:
            server.faults[name] = [lambda handler, content: handler.hang_up()] * 10
        result = self.run_updater(["--count", "2"], self.install_dir(),
                                  self.env(server, TARNWICK_RETRIES="1"))
        self.assertEqual(result.status, 1)
        lines = result.err.splitlines()
        self.assertEqual(lines[0], "Error: 12 of 12 file(s) could not be updated:")
        self.assertEqual([line.split(" ")[2] for line in lines[1:]], sorted(files))
        not_tried = [line for line in lines[1:] if "not tried: the update server could not "
                     "be reached for the" in line]
        self.assertGreaterEqual(len(not_tried), 6, result.err)
        self.assertLess(len(set(server.names()) - {"manifest.json"}), 12)

    def test_certificate_from_an_untrusted_authority_is_refused(self):
        other = make_certs(tempfile.mkdtemp(prefix="other-ca-", dir=self.tmp))
        game = self.install_dir(FILES)
        if WINDOWS:
            # Windows trusts its store alone: the server shows a certificate of another CA.
            server = UpdateServer(other, FILES).start()
            self.addCleanup(server.stop)
            result = self.run_updater(["--dry-run"], game, self.env(server))
            self.assertEqual(result.out, STEP1)
            self.assertEqual(result.status, 1)
            # Wine reports 12157 where Windows reports 12175; the program names both alike.
            self.assertRegex(result.err, "^" + re.escape(
                f"Error: error sending request for url ({self.manifest_url(server.host)}): ") +
                r"[^\n]+ \(os error 121(57|75)\)\n$")
        else:
            server = self.serve(FILES)
            result = self.run_updater(["--dry-run"], game,
                                      self.env(server, SSL_CERT_FILE=other["ca"]))
            self.assert_fails(result, "error sending request for url "
                                      f"({self.manifest_url(server.host)}): SSL certificate "
                                      "problem: unable to get local issuer certificate")
        self.assertEqual(server.names(), [], "no request may pass an unverified connection")

    @unittest.skipIf(WINDOWS, "Windows trusts its certificate store, never SSL_CERT_DIR")
    def test_authority_from_a_certificate_folder_is_trusted(self):
        server = self.serve(FILES)
        folder = os.path.join(self.tmp, "cert-dir")
        os.makedirs(folder)
        shutil.copy(certs()["ca"], folder)
        subprocess.run(["openssl", "rehash", folder], check=True, stdout=subprocess.DEVNULL)
        result = self.run_updater(["--dry-run"], self.install_dir(FILES),
                                  self.env(server, SSL_CERT_FILE=None, SSL_CERT_DIR=folder))
        self.assertEqual(result.err, "")
        self.assertEqual(result.status, 0)

    def test_proxy_from_the_environment(self):
        server = self.serve(FILES)
        cases = [
            ({"https_proxy": "{proxy}"}, True),
            ({"HTTPS_PROXY": "{proxy}", "NO_PROXY": "localhost"}, False),
        ]
        for variables, used in cases:
            with self.subTest(variables=variables):
                proxy = ConnectProxy().start()
                self.addCleanup(proxy.stop)
                extra = {k: v.format(proxy=proxy.url) for k, v in variables.items()}
                result = self.run_updater(["--dry-run"], self.install_dir(FILES),
                                          self.env(server, **extra))
                self.assertEqual(result.err, "")
                self.assertEqual(result.status, 0)
                self.assertEqual(proxy.targets, [f"CONNECT {server.host}"] if used else [])

    def test_redirect_loop_stops_after_ten_redirects(self):
        server = self.serve(FILES)
        server.routes["manifest.json"] = redirect_to("manifest.json")
        result = self.run_updater(["--dry-run"], self.install_dir(), self.env(server))
        self.assert_fails(result, "error following redirect for url "
                                  f"({self.manifest_url(server.host)}): too many redirects")
        self.assertEqual(server.names(), ["manifest.json"] * 11)

    def test_hosts_no_host_name_holds_are_refused_before_any_lookup(self):
        # The same rule and text on both platforms: escapes are decoded first.
        for host in ("local host:1", "local%20host:1", "a!b:1", "a%3Fb:1"):
            with self.subTest(host=host):
                result = self.run_updater(["--dry-run"], self.install_dir(),
                                          self.env(host=host))
                self.assert_fails(result, "builder error: bad hostname")

    def test_every_form_of_a_host_means_the_same_on_every_platform(self):
        # Numbers are IPv4 addresses in any form a browser takes, names are taken in lower
        # case and without a trailing dot; the server's certificate names localhost and
        # 127.0.0.1, so each of these reaches it only as the address or name it stands for.
        server = self.serve(FILES)
        port = server.port
        for host in ("127.1", "0x7f.1", "2130706433", "0177.0.0.1", "127.0.0.1.", "LOCALHOST",
                     "localhost."):
            with self.subTest(host=host):
                result = self.run_updater(["--dry-run"], self.install_dir(),
                                          self.env(host=f"{host}:{port}"))
                if WINDOWS and host[0].isdigit():
                    # Wine's name check fails for an IP address whatever the certificate
                    # lists (WINDOWS.md): the address was reached, its certificate refused.
                    self.assertIn("The server's certificate is not trusted", result.err)
                    continue
                self.assertEqual(result.status, 0, result.err)
        refused = {
            "h%C3%A9.example": "bad hostname: an international name must be given in its "
                               "ASCII (xn--) form",
            "1.2.3.999": "bad IPv4 address",
            "127.0.0.0x100": "bad IPv4 address",
            "example.123": "bad IPv4 address",
        }
        for host, cause in refused.items():
            with self.subTest(host=host):
                result = self.run_updater(["--dry-run"], self.install_dir(),
                                          self.env(host=f"{host}:{port}"))
                self.assert_fails(result, "builder error: " + cause)

    def test_a_response_header_too_large_says_so(self):
        def huge_header(handler):
            handler.wfile.write(b"HTTP/1.1 200 OK\r\nX-Padding: " + b"a" * 200_000 +
                                b"\r\nContent-Length: 2\r\n\r\n{}")
            handler.wfile.flush()
            handler.close_connection = True
        server = self.serve(FILES)
        server.routes["manifest.json"] = huge_header
        result = self.run_updater(["--dry-run"], self.install_dir(), self.env(server))
        self.assert_fails(result, "error sending request for url "
                                  f"({self.manifest_url(server.host)}): response header too large")

    def test_any_byte_that_arrives_restarts_the_stall_clock(self):
        # A head that arrives a byte at a time never completes a line within the stall
        # limit, yet the link is not dead: every byte counts. A head that stops arriving
        # still fails at the limit.
        manifest = manifest_for(FILES)
        head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                b"Content-Length: " + str(len(manifest)).encode() + b"\r\nX-Slow: ")

        def trickled(count, silence):
            def route(handler):
                handler.wfile.write(head)
                handler.wfile.flush()
                for _ in range(count):
                    time.sleep(0.4)
                    handler.wfile.write(b"s")
                    handler.wfile.flush()
                time.sleep(silence)
                handler.wfile.write(b"\r\n\r\n" + manifest)
                handler.wfile.flush()
                handler.close_connection = True
            return route

        for count, silence, message in ((8, 0, None),
                                        (2, 5, "no data received for 2 seconds")):
            with self.subTest(count=count, silence=silence):
                server = self.serve(FILES)
                server.routes["manifest.json"] = trickled(count, silence)
                result = self.run_updater(["--dry-run"], self.install_dir(FILES),
                                          self.env(server, TARNWICK_STALL_TIMEOUT="2"))
                if message is None and WINDOWS and result.status != 0:
                    # Windows reports every receive of a head to the program; Wine's WinHTTP
                    # reads a head whole before it reports anything, so under Wine a head
                    # that trickles in for longer than the limit stalls. Nothing else may
                    # go wrong.
                    message = "no data received for 2 seconds"
                if message is None:
                    self.assertEqual(result.err, "")
                    self.assertEqual(result.status, 0)
                else:
                    self.assert_fails(result, "error sending request for url "
                                              f"({self.manifest_url(server.host)}): {message}")

    def test_ten_redirects_are_followed(self):
        server = self.serve(FILES)
        hops = ["manifest.json"] + [f"hop{i}" for i in range(1, 11)]
        for here, there in zip(hops, hops[1:]):
            server.routes[here] = redirect_to(there)
        server.routes["hop10"] = lambda h: h.reply(200, manifest_for(FILES), "application/json")
        result = self.run_updater(["--dry-run"], self.install_dir(FILES), self.env(server))
        self.assertEqual(result.err, "")
        self.assertEqual(result.out, STEP1 + STEP2 +
                         "[3/5] 🔍 Dry-run complete. 0 file(s) would be updated.\n")
        self.assertEqual(result.status, 0)
        self.assertEqual(server.names(), hops)

    def test_redirects_from_https_to_plain_http_are_refused(self):
        # The manifest carries every digest: an unencrypted hop would hand them all over.
        plain = self.plain_listener()
        target = f"http://localhost:{plain.getsockname()[1]}/tarnwick/files/manifest.json"
        for hops in ([], ["hop1"]):
            with self.subTest(hops=hops):
                server = self.serve(FILES)
                chain = ["manifest.json", *hops]
                for here, there in zip(chain, chain[1:]):
                    server.routes[here] = redirect_to(there)
                server.routes[chain[-1]] = lambda h: h.reply(301, b"", "text/html",
                                                             [("Location", target)])
                result = self.run_updater(["--dry-run"], self.install_dir(FILES),
                                          self.env(server))
                last = f"https://{server.host}/tarnwick/files/{chain[-1]}"
                self.assert_fails(result, f"error following redirect for url ({last}): "
                                          "redirect from https to plain http refused")
                self.assertEqual(server.names(), chain)
        with self.assertRaises(BlockingIOError):
            plain.accept()  # nothing ever connected to the plain-http target

    @unittest.skipIf(WINDOWS, "Windows has no open-file limit to lower, and Wine itself needs "
                              "the descriptors the test takes away")
    def test_a_shortage_of_open_files_is_reported_with_the_systems_message(self):
        # Limits from too few to run at all up to enough: wherever the shortage strikes,
        # the run says so with the system's own message.
        with open(BIN, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitizer's own checks need descriptors, and report falsely "
                              "when none are left")
        files = {f"f{i}.pak": b"x" * 100 for i in range(20)}
        server = self.serve(files)
        shortage = "Too many open files (os error 24)"
        network_shortages = 0
        for limit in range(4, 13):
            with self.subTest(limit=limit):
                result = self.run_updater(
                    ["--count", "50"], self.install_dir(name=f"game{limit}"), self.env(server),
                    preexec_fn=lambda n=limit: resource.setrlimit(resource.RLIMIT_NOFILE, (n, n)))
                if result.status != 0:
                    self.assertIn(shortage, result.err)
                    network_shortages += "error sending request" in result.err
        self.assertGreater(network_shortages, 0)
        self.assertEqual(result.status, 0, "enough open files to update")

    def test_request_carries_no_header_of_its_own(self):
        server = self.serve(FILES)
        self.run_updater(["--dry-run"], self.install_dir(FILES), self.env(server))
        self.assertEqual(server.names(), ["manifest.json"])
        headers = {name.lower(): value for name, value in server.requests[0].headers}
        if WINDOWS:
            # Wine's WinHTTP always adds it and fails when told to leave it out.
            self.assertEqual(headers.pop("connection", None), "Keep-Alive")
        self.assertEqual(headers, {"host": server.host, "accept": "*/*"})

    def test_error_status_bodies_are_read_as_the_manifest(self):
        cases = [
            (404, b"", None, "EOF while parsing a value at line 1 column 0\n\nCaused by:\n"
             "    the host answered 404 Not Found"),
            (404, b"<html><body>404 Not Found</body></html>", "text/html",
             "expected value at line 1 column 1\n\nCaused by:\n"
             "    the host answered 404 Not Found"),
        ]
        for status, body, content_type, message in cases:
            with self.subTest(status=status, body=body):
                server = self.serve(FILES)
                server.routes["manifest.json"] = (
                    lambda h, s=status, b=body, c=content_type: h.reply(s, b, c))
                game = self.install_dir(FILES)
                result = self.run_updater(["--dry-run"], game, self.env(server))
                self.assert_fails(result, message)

    def test_manifest_in_a_500_response_is_used(self):
        server = self.serve(FILES)
        server.routes["manifest.json"] = (
            lambda h: h.reply(500, manifest_for(FILES), "application/json"))
        game = self.install_dir({"Tarnwick.exe": b"game"})
        result = self.run_updater(["--dry-run"], game, self.env(server))
        self.assertEqual(result.err, "")
        self.assertEqual(result.out, STEP1 + STEP2 +
                         "♻️ Out-of-date: data/maps/harbour.pak\n"
                         "[3/5] 🔍 Dry-run complete. 1 file(s) would be updated.\n")
        self.assertEqual(result.status, 0)
        self.assertFalse(os.path.exists(os.path.join(game, "data")))


if __name__ == "__main__":
    unittest.main()
