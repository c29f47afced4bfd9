"""The process frame: the abort report when the runtime cannot be built, exit statuses with
closed standard streams, and what the suites leave behind."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from harness import BIN, HERE, WINDOWS, E2ECase, command


class RuntimeFailure(E2ECase):
    @unittest.skipUnless(shutil.which("prlimit"), "prlimit is not installed")
    @unittest.skipIf(WINDOWS, "an address-space limit stops Wine itself before the program")
    def test_no_threads_means_status_101_before_the_command_line_is_read(self):
        with open(BIN, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("a sanitizer build cannot start under an address-space limit")
        # An address-space limit too small for the threads' stacks makes thread creation fail.
        proc = subprocess.run(["prlimit", "--as=40000000", BIN, "--help"], cwd=self.tmp,
                              env=self.env(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=60)
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        self.assertRegex(proc.stderr.decode(),
                         r"^Failed building the Runtime: .+ \(os error \d+\)\n$")


class ClosedStreams(E2ECase):
    """A closed pipe on standard output or error makes writes fail, never the process."""

    def run_with_closed(self, stream, args, env):
        read_end, write_end = os.pipe()
        os.close(read_end)
        streams = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        streams[stream] = write_end
        try:
            proc = subprocess.run(command(None, args), cwd=self.tmp, env=env,
                                  stdin=subprocess.DEVNULL, timeout=60, **streams)
        finally:
            os.close(write_end)
        return proc.returncode

    def test_exit_status_stays_the_runs_own(self):
        server = self.serve({"a.pak": b"a"})
        unreachable = self.env(host="127.0.0.1:1")
        cases = [
            ("stderr", [], unreachable, 1),              # the error report cannot be written
            ("stderr", ["--bogus"], self.env(), 2),     # nor the command-line error
            ("stdout", [], self.env(server), 0),        # the step report cannot be written
            ("stdout", ["--version"], self.env(), 0),
        ]
        for stream, args, env, status in cases:
            with self.subTest(stream=stream, args=args):
                self.assertEqual(self.run_with_closed(stream, args, env), status)


class CertificateHygiene(E2ECase):
    def test_the_test_ca_and_its_keys_are_removed_when_the_suite_ends(self):
        script = "import harness; print(harness.certs()['ca'])"
        proc = subprocess.run([sys.executable, "-c", script], cwd=HERE, capture_output=True,
                              text=True, timeout=120, check=True)
        folder = os.path.dirname(proc.stdout.strip())
        self.assertTrue(folder.startswith(tempfile.gettempdir()), folder)
        self.assertFalse(os.path.exists(folder), "the certificate folder was left behind")


if __name__ == "__main__":
    unittest.main()
