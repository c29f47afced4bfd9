"""The install-location guard: a run started in the user's Downloads folder warns, asks on the
terminal, and ends without touching anything unless the user says yes."""
import os
import pty
import select
import signal
import subprocess
import unittest

from harness import BIN, WINDOWS, E2ECase, wine

QUESTION = ("Are you sure you want to install the game here? "
            "This may clutter your Downloads folder.")
HIDE_CURSOR = "\x1b[?25l"
SHOW_CURSOR = "\x1b[?25h"
ERASE_LINE = "\r\x1b[2K"


def warning(folder):
    return ("\n⚠️  You are running the updater from your Downloads folder:\n"
            f"    {folder}\n\n")


def shown(result):
    """What the terminal showed, with the terminal's CR LF turned back into LF."""
    return result.err.replace("\r\n", "\n")


@unittest.skipIf(WINDOWS, "these cases name the Downloads folder in the XDG user-dirs file; "
                          "the Windows program asks the known-folder service instead")
class GuardCase(E2ECase):
    def setUp(self):
        super().setUp()
        # The working directory is read without following links, so the fixture names the
        # real path of the temporary home.
        self.home = os.path.realpath(self.home)
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        self.user_dirs('XDG_DESKTOP_DIR="$HOME/Desktop"\n'
                       'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.server = self.serve(files={})

    def user_dirs(self, text):
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write(text)

    def assert_terminal_restored(self, result):
        self.assertEqual(result.modes_after, result.modes_before, "terminal modes changed")
        text = result.err
        if HIDE_CURSOR in text:
            self.assertGreater(text.rfind(SHOW_CURSOR), text.rfind(HIDE_CURSOR),
                               "cursor left hidden")


class PromptTest(GuardCase):
    def test_yes_goes_on_to_step_one(self):
        result = self.run_in_pty([], self.downloads, self.env(self.server, CLICOLOR="0"),
                                 keys=[(b"[y/N] ", b"y")])
        text = shown(result)
        record = f"{ERASE_LINE}{QUESTION} yes\n{SHOW_CURSOR}"
        self.assertIn(warning(self.downloads) + f"{QUESTION} [y/N] {HIDE_CURSOR}{record}", text)
        self.assertIn("[1/5] 🔍 Fetching manifest...", text.split(record, 1)[1])
        self.assertNotIn("Aborted", text)
        self.assert_terminal_restored(result)

    def test_enter_declines_before_any_request(self):
        result = self.run_in_pty([], self.downloads, self.env(self.server),
                                 keys=[(b"[y/N] ", b"\r")], stdout_pipe=True)
        self.assertEqual(result.status, 0)
        self.assertEqual(result.out, warning(self.downloads) + "❌ Aborted by user.\n")
        self.assertEqual(shown(result), f"{QUESTION} [y/N] {HIDE_CURSOR}"
                                        f"{ERASE_LINE}{QUESTION} no\n{SHOW_CURSOR}")
        self.assertEqual(self.server.names(), [])
        self.assertEqual(os.listdir(self.downloads), [])
        self.assert_terminal_restored(result)

    def test_other_keys_are_ignored_and_not_echoed(self):
        keys = [(b"[y/N] ", key) for key in (b"x", b"\x1b", b"q", b"\x1b[A", b"\x1bOB", b"Y")]
        result = self.run_in_pty(["--dry-run"], self.downloads, self.env(self.server),
                                 keys=keys, stdout_pipe=True)
        prompt = f"{QUESTION} [y/N] {HIDE_CURSOR}{ERASE_LINE}{QUESTION} yes\n{SHOW_CURSOR}"
        self.assertTrue(shown(result).startswith(prompt), shown(result))
        self.assertTrue(result.out.startswith(warning(self.downloads) + "[1/5]"), result.out)
        self.assert_terminal_restored(result)

    def test_interrupt_at_the_prompt_restores_the_terminal(self):
        # Typed once the cursor is hidden, so that there is a cursor to show again.
        result = self.run_in_pty([], self.downloads, self.env(self.server),
                                 keys=[(b"[y/N] \x1b[?25l", b"\x03")])
        self.assertEqual(result.status, -signal.SIGINT)
        self.assertIn(f"{QUESTION} [y/N] {HIDE_CURSOR}", result.err)
        self.assertNotIn("Aborted", result.err)
        self.assertEqual(self.server.names(), [])
        self.assert_terminal_restored(result)


class WhenGuardedTest(GuardCase):
    def test_without_a_terminal_the_run_aborts_at_once(self):
        # Standard error in a file: the warning, no question, the abort; the file stays empty.
        # The warning names the folder as the user-dirs file does.
        for entry, named in (('"$HOME/Downloads"', self.downloads),
                             ('"$HOME//Downloads/"', self.home + "//Downloads/"),
                             (f'"{self.downloads}"', self.downloads),
                             (r'"$HOME/Down\loads"', self.downloads)):
            with self.subTest(entry=entry):
                self.user_dirs(f"# the Downloads entry\nXDG_DOWNLOAD_DIR={entry}\n")
                errors = os.path.join(self.tmp, "stderr.txt")
                result = self.run_in_pty(["--start"], self.downloads, self.env(self.server),
                                         stderr_file=errors)
                self.assertEqual(result.status, 0)
                self.assertEqual(shown(result), warning(named) + "❌ Aborted by user.\n")
                with open(errors, "rb") as f:
                    self.assertEqual(f.read(), b"")
                self.assertEqual(self.server.names(), [])
                self.assert_terminal_restored(result)

    def test_only_the_downloads_folder_itself_is_guarded(self):
        inside = os.path.join(self.downloads, "Game")
        other_case = os.path.join(self.home, "downloads")
        os.makedirs(inside)
        os.makedirs(other_case)
        cases = [
            ("a folder inside Downloads", inside, None),
            ("a folder whose name differs in case", other_case, None),
            ("no user-dirs file", self.downloads, False),
            ("no Downloads entry", self.downloads, 'XDG_DESKTOP_DIR="$HOME/Desktop"\n'),
            ("a commented-out entry", self.downloads, '#XDG_DOWNLOAD_DIR="$HOME/Downloads"\n'),
        ]
        for label, folder, user_dirs in cases:
            with self.subTest(label):
                if user_dirs is False:
                    os.remove(os.path.join(self.home, ".config", "user-dirs.dirs"))
                elif user_dirs is not None:
                    self.user_dirs(user_dirs)
                result = self.run_updater(["--dry-run"], folder, self.env(self.server))
                self.assertTrue(result.out.startswith("[1/5] 🔍 Fetching manifest...\n"),
                                result.out)
                self.assertNotIn("Downloads folder", result.out + result.err)

    def test_unreadable_working_directory_ends_the_run(self):
        # The program starts in a folder that is removed just before it runs.
        gone = os.path.join(self.tmp, "gone")
        os.makedirs(gone)
        proc = subprocess.run([BIN], cwd=gone, env=self.env(self.server),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              preexec_fn=lambda: os.rmdir(gone))
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr, b"Error: No such file or directory (os error 2)\n")
        self.assertEqual(self.server.names(), [])

    def test_a_terminal_without_a_key_source_shows_the_question_then_aborts(self):
        # Standard error is a terminal, but standard input is not that terminal and the
        # process has no controlling terminal: no key can ever come.
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([BIN], cwd=self.downloads, env=self.env(self.server),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=slave, start_new_session=True)
            os.close(slave)
            slave = None
            out, _ = proc.communicate(timeout=60)
            shown_bytes = bytearray()
            while select.select([master], [], [], 0.2)[0]:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break
                if not data:
                    break
                shown_bytes += data
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(out.decode(), warning(self.downloads) + "❌ Aborted by user.\n")
        self.assertEqual(shown_bytes.decode().replace("\r\n", "\n"), f"{QUESTION} [y/N] \n")
        self.assertEqual(self.server.names(), [])


DOWNLOADS_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"
DOWNLOADS_VALUE = "{374DE290-123F-4565-9164-39C4925E467B}"


@unittest.skipUnless(WINDOWS, "the Windows program's Downloads folder")
class WindowsGuardTest(E2ECase):
    """The Windows program asks the known-folder service, which Wine answers from the
    prefix's registry: the tests point it at a folder of their own."""

    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.tmp, "Downloads")
        os.makedirs(self.downloads)
        self.server = self.serve(files={})
        self.addCleanup(wine, "reg", "delete", DOWNLOADS_KEY, "/v", DOWNLOADS_VALUE, "/f",
                        check=False)

    def point_downloads_at(self, value):
        wine("reg", "add", DOWNLOADS_KEY, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ",
             "/d", value, "/f")

    def test_without_a_terminal_the_run_aborts_at_once(self):
        # The working directory reads back as Z:\...; the registry's spelling of the same
        # folder is still the same path, and the warning shows it as the system names it.
        here = "Z:" + self.downloads.replace("/", "\\")
        for value in (here, here + "\\", "z" + here[1:], here.replace("\\", "/")):
            with self.subTest(value=value):
                self.point_downloads_at(value)
                errors = os.path.join(self.tmp, "stderr.txt")
                result = self.run_in_pty(["--start"], self.downloads, self.env(self.server),
                                         stderr_file=errors)
                self.assertEqual(result.status, 0)
                self.assertEqual(shown(result), warning(value) + "❌ Aborted by user.\n")
                with open(errors, "rb") as f:
                    self.assertEqual(f.read(), b"")
                self.assertEqual(self.server.names(), [])

    def test_only_the_downloads_folder_itself_is_guarded(self):
        inside = os.path.join(self.downloads, "Game")
        other_case = os.path.join(self.tmp, "downloads")
        os.makedirs(inside)
        os.makedirs(other_case)
        self.point_downloads_at("Z:" + self.downloads.replace("/", "\\"))
        for folder in (inside, other_case):
            with self.subTest(folder=folder):
                result = self.run_updater(["--dry-run"], folder, self.env(self.server))
                self.assertTrue(result.out.startswith("[1/5] 🔍 Fetching manifest...\n"),
                                result.out)
                self.assertNotIn("Downloads folder", result.out + result.err)

    def test_keys_at_the_prompt(self):
        # Wine wraps every write in cursor sequences of its own, so the program's own cannot
        # be told apart from them and are not looked for.
        here = "Z:" + self.downloads.replace("/", "\\")
        self.point_downloads_at(here)
        for keys, answer in (([b"y"], "yes"), ([b"\r"], "no"),
                             ([b"x", b"\x1b", b"q", b"\x1b[A", b"N"], "no")):
            with self.subTest(keys=keys):
                asked_before = len(self.server.names())
                result = self.run_in_pty(["--dry-run"], self.downloads, self.env(self.server),
                                         # Wine's console draws the prompt's last
                                         # space as a cursor move, not as a space.
                                         keys=[(b"[y/N]", key) for key in keys],
                                         stdout_pipe=True)
                self.assertEqual(result.status, 0)
                # Wine's console draws a trailing space as a clear to the line's end and a
                # cursor move; that is the one difference allowed here.
                screen = shown(result).replace("\x1b[K\x1b[1C", " ")
                self.assertIn(f"{QUESTION} [y/N] ", screen)
                self.assertIn(f"{QUESTION} {answer}\n", screen)
                if answer == "yes":
                    self.assertTrue(result.out.startswith(warning(here) + "[1/5]"), result.out)
                else:
                    self.assertEqual(result.out, warning(here) + "❌ Aborted by user.\n")
                    self.assertEqual(self.server.names()[asked_before:], [])


if __name__ == "__main__":
    unittest.main()
