"""The process frame: the abort report when the runtime cannot be built."""
import shutil
import subprocess
import unittest

from harness import BIN, WINDOWS, E2ECase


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


if __name__ == "__main__":
    unittest.main()
