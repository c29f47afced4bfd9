"""The command line and the step tags, seen from outside: help, version and errors byte for
byte with their exit statuses, and when the tags are drawn bold and dim."""
import os
import unittest

from harness import BIN, WINDOWS, E2ECase, console_text

HELP = (
    "Usage: {name} [OPTIONS]\n"
    "\n"
    "Options:\n"
    "  -s, --start          Launch the game after updating\n"
    "  -c, --count <COUNT>  Maximum number of concurrent downloads (default: 3) [default: 3]\n"
    "  -d, --dry-run        Dry-run: check which files would be updated without downloading\n"
    "  -h, --help           Print help\n"
    "  -V, --version        Print version\n"
)
VERSION = b"tarnwick-updater 1.0.0\n"
MORE = "\nFor more information, try '--help'.\n"

# Nothing listens on port 1, so the run ends right after its first step line.
DEAD_HOST = "127.0.0.1:1"
FETCHING = " \U0001F50D Fetching manifest...".encode()
STYLED_TAG = b"\x1b[1m\x1b[2m[1/5]\x1b[0m"


# The file name the build gives the program, shown in usage lines as it was run.
BIN_NAME = os.path.basename(BIN)


class CliCase(E2ECase):
    def link(self, name):
        """The program under another file name, in a folder of its own."""
        folder = os.path.join(self.tmp, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        os.symlink(os.path.abspath(BIN), path)
        return path


class HelpAndVersion(CliCase):
    def test_help_names_the_invoked_file(self):
        other = self.link("other-name")
        exe = self.link("Updater.exe")
        cases = [
            (["--help"], None, self.tmp, BIN_NAME),
            (["-h"], other, self.tmp, "other-name"),
            (["--help"], "./other-name", os.path.dirname(other), "other-name"),
            (["-s", "-h", "--bogus"], exe, self.tmp, "Updater.exe"),
        ]
        for args, binary, cwd, name in cases:
            with self.subTest(args=args, binary=binary):
                result = self.run_updater(args, cwd, self.env(), binary=binary)
                self.assertEqual(result.stdout, HELP.format(name=name).encode())
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.status, 0)

    def test_version_names_the_command_whatever_the_file_is_called(self):
        other = self.link("other-name")
        for args, binary in [(["-V"], None), (["--version"], other), (["-d", "-V", "x"], other)]:
            with self.subTest(args=args, binary=binary):
                result = self.run_updater(args, self.tmp, self.env(), binary=binary)
                self.assertEqual(result.stdout, VERSION)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.status, 0)

    def test_help_on_a_terminal_is_the_same_plain_text(self):
        result = self.run_in_pty(["--help"], self.tmp, self.env())
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, HELP.format(name=BIN_NAME).replace(
            "\n", "\r\n").encode())


class Errors(CliCase):
    def test_errors_end_with_status_2_before_anything_is_fetched(self):
        server = self.serve({"a.txt": b"a"})
        usage = "\nUsage: other-name [OPTIONS]\n"
        cases = [
            (["--strat", "--dry-run"],
             "error: unexpected argument '--strat' found\n\n"
             "  tip: a similar argument exists: '--start'\n" + usage + MORE),
            (["--dry-run", "extra"], "error: unexpected argument 'extra' found\n" + usage + MORE),
            (["--count", "-1"], "error: unexpected argument '-1' found\n" + usage + MORE),
            (["--count"],
             "error: a value is required for '--count <COUNT>' but none was supplied\n" + MORE),
            (["-d", "--count", "0"],
             "error: invalid value '0' for '--count <COUNT>': "
             "at least 1 download must be allowed at a time\n" + MORE),
            (["--count=18446744073709551616"],
             "error: invalid value '18446744073709551616' for '--count <COUNT>': "
             "number too large to fit in target type\n" + MORE),
            (["-d", "--dry-run"],
             "error: the argument '--dry-run' cannot be used multiple times\n" + usage + MORE),
            (["--start=yes"],
             "error: unexpected value 'yes' for '--start' found; no more were expected\n"
             + usage + MORE),
            # Wine hands the program such bytes as U+FFFD already (the unit tests cover the
            # program's side with an unpaired surrogate).
            *([] if WINDOWS else [([b"--dry-run", b"\xff\xfe"],
              "error: invalid UTF-8 was detected in one or more arguments\n" + usage + MORE)]),
            # An error before --help is reported; help is never reached.
            (["--bogus", "--help"], "error: unexpected argument '--bogus' found\n" + usage + MORE),
        ]
        other = self.link("other-name")
        for args, err in cases:
            with self.subTest(args=args):
                result = self.run_updater(args, self.install_dir(), self.env(server), binary=other)
                self.assertEqual(result.stderr.decode(), err)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.status, 2)
        self.assertEqual(server.names(), [])


class StepTags(CliCase):
    """The run is pointed at a port where nothing listens: it prints "[1/5]" and ends with
    an error, which is all these tests need."""

    def first_line(self, styled):
        return (STYLED_TAG if styled else b"[1/5]") + FETCHING + b"\n"

    def test_redirected_output(self):
        cases = [
            ({}, False),
            ({"CLICOLOR": "1"}, False),
            ({"CLICOLOR_FORCE": "1"}, True),
            ({"CLICOLOR_FORCE": "0"}, False),
            ({"CLICOLOR_FORCE": "1", "CLICOLOR": "0"}, True),
        ]
        for extra, styled in cases:
            with self.subTest(env=extra):
                result = self.run_updater(["--dry-run"], self.install_dir(),
                                          self.env(host=DEAD_HOST, **extra))
                self.assertEqual(result.stdout, self.first_line(styled))
                self.assertEqual(result.status, 1)
                self.assertTrue(result.stderr.startswith(b"Error: "), result.err)

    def test_on_a_terminal(self):
        cases = [
            ({}, True),
            ({"CLICOLOR": "1"}, True),
            ({"CLICOLOR_FORCE": "0"}, True),
            ({"CLICOLOR": "0"}, False),
            ({"CLICOLOR": "0", "CLICOLOR_FORCE": "1"}, True),
            # A Windows console whose terminal mode is off (Wine's is) takes colour once the
            # program switches the mode on, whatever TERM says.
            ({"TERM": "dumb"}, WINDOWS),
            ({"TERM": "dumb", "CLICOLOR_FORCE": "1"}, True),
        ]
        for extra, styled in cases:
            with self.subTest(env=extra):
                result = self.run_in_pty(["--dry-run"], self.install_dir(),
                                         self.env(host=DEAD_HOST, **extra))
                # The terminal shows stdout and stderr together, with "\r\n" line ends.
                first = console_text(self.first_line(styled)).replace(b"\n", b"\r\n")
                self.assertTrue(result.stderr.startswith(first), result.stderr)
                self.assertIn(b"Error: ", result.stderr)
                self.assertEqual(result.status, 1)

    def test_only_standard_output_decides(self):
        # Standard error on the terminal, standard output into a pipe: plain tags.
        result = self.run_in_pty(["--dry-run"], self.install_dir(), self.env(host=DEAD_HOST),
                                 stdout_pipe=True)
        self.assertEqual(result.stdout, self.first_line(False))
        self.assertIn(b"Error: ", result.stderr)
        self.assertEqual(result.status, 1)


class ErrorReport(CliCase):
    def test_backtrace_only_when_switched_on(self):
        for value, shown in [(None, False), ("0", False), ("1", True)]:
            with self.subTest(TARNWICK_BACKTRACE=value):
                result = self.run_updater(["--dry-run"], self.install_dir(),
                                          self.env(host=DEAD_HOST, TARNWICK_BACKTRACE=value))
                self.assertEqual(result.status, 1)
                self.assertTrue(result.stderr.startswith(b"Error: "), result.err)
                self.assertTrue(result.stderr.endswith(b"\n"), result.err)
                self.assertEqual(b"\n\nStack backtrace:\n" in result.stderr, shown, result.err)


if __name__ == "__main__":
    unittest.main()
