"""The download board as a terminal shows it: one line per file on standard error, redrawn in
place, and nothing of it when standard error is not a terminal."""
import random
import re
import unicodedata
import unittest

from harness import WINDOWS, E2ECase, console_text, manifest_for
from update_server import throttle

# Wine's console keeps its own idea of where the cursor is, counting the characters of
# escape sequences as cells, and breaks a row it thinks full: rows of nearly the terminal's
# width, which a real console keeps whole, come out broken under Wine.
WINE_WRAPS = "Wine's console counts escape sequences into its line wrapping"

EMPTY = "░" * 40
FULL = "█" * 40
ELAPSED = r"\[\d\d:\d\d:\d\d\]"


def cells(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def screen_of(shown, columns=None):
    """The rows a terminal `columns` wide (None: unbounded) holds after showing `shown`, for
    the sequences the board uses: cursor up, carriage return, line feed, clear to the end of
    the row, and text that wraps at the right edge."""
    text = shown.decode("utf-8", "replace")
    rows = [[]]
    row = col = 0
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b":
            m = re.match(r"\x1b\[(\d*)([A-Za-z])", text[i:])
            if m is None:
                raise AssertionError(f"unexpected escape sequence at {text[i:i + 10]!r}")
            n = int(m.group(1) or 1)
            if m.group(2) == "A":
                row = max(0, row - n)
            elif m.group(2) == "K":
                del rows[row][col:]
            else:
                raise AssertionError(f"unexpected escape sequence {m.group(0)!r}")
            i += m.end()
            continue
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row += 1
        else:
            width = cells(ch)
            if columns is not None and col + width > columns:
                row, col = row + 1, 0
            while len(rows) <= row:
                rows.append([])
            line = rows[row]
            while len(line) < col + width:
                line.append(" ")
            if width:
                line[col] = ch
                if width == 2:
                    line[col + 1] = ""
            elif col > 0:
                line[col - 1] += ch
            col += width
        while len(rows) <= row:
            rows.append([])
        i += 1
    return ["".join(r) for r in rows]


def width_of(row):
    return sum(cells(ch) for ch in row)


GOOD = {
    "Tarnwick.exe": b"MZ game",
    "data/maps/harbour.pak": b"harbour map data",
    "data/readme.txt": b"read me\n",
}


class BoardTest(E2ECase):

    def serve_with_bad(self, bad):
        """Serves GOOD, but the files named in `bad` with content that fails their digest."""
        served = dict(GOOD)
        for path in bad:
            served[path] = b"<html>not the file</html>"
        return self.serve(served, manifest=manifest_for(GOOD))

    def test_lines_in_flight_complete_and_failed(self):
        server = self.serve_with_bad(["data/maps/harbour.pak"])
        game = self.install_dir()
        result = self.run_in_pty(["--count", "1"], game, self.env(server), stdout_pipe=True)

        self.assertIn("[3/5] 🚚 Downloading 3 file(s)...", result.out)
        self.assertNotIn("📦", result.out)
        # With one download at a time the requests come in list order, as do the lines.
        order = [n for n in server.names() if n != "manifest.json"]
        self.assertEqual(sorted(order), sorted(GOOD))

        # Each line is first drawn in flight, before its file arrives.
        # (Wine's console ends every row it was given with a clear of its own, which the
        # harness takes away, so there the line ends where the row does.)
        row_end = "\r\n" if WINDOWS else "\x1b[K"
        for path in order:
            self.assertIn(console_text(f"[00:00:00] 📦 {EMPTY} {path}") + row_end, result.err)

        screen = screen_of(result.stderr)
        failed = "data/maps/harbour.pak (error: Hash mismatch for data/maps/harbour.pak)"
        bad = "data/maps/harbour.pak"
        expected = [console_text(f"{ELAPSED} 📦 {FULL if p != bad else EMPTY} ")
                    + re.escape(p if p != bad else failed) for p in order]
        self.assertGreaterEqual(len(screen), 3, screen)
        for row, pattern in zip(screen[:3], expected):
            self.assertRegex(row, "^" + pattern + "$")
        # The board is left on screen; whatever follows it starts below it.
        self.assertNotIn(console_text("📦"), "".join(screen[3:]))
        self.assertEqual(result.status, 1, result.out + result.err)
        with open(f"{game}/data/readme.txt", "rb") as f:
            self.assertEqual(f.read(), GOOD["data/readme.txt"])

    def test_nothing_of_the_board_in_a_redirected_standard_error(self):
        for bad in ([], ["data/readme.txt"]):
            with self.subTest(bad=bad):
                server = self.serve_with_bad(bad)
                game = self.install_dir(name=f"game-{len(bad)}")
                err_path = f"{self.tmp}/stderr-{len(bad)}.txt"
                result = self.run_in_pty([], game, self.env(server, CLICOLOR="0"),
                                         stderr_file=err_path)
                with open(err_path, "rb") as f:
                    err = f.read()
                self.assertIn(console_text("[3/5] 🚚 Downloading 3 file(s)..."),
                              result.err)  # the terminal
                self.assertNotIn("📦".encode(), err)
                self.assertNotIn("░".encode(), err)
                self.assertNotIn(b"\x1b", err)
                self.assertNotIn("📦".encode(), result.stderr)
                if not bad:
                    self.assertEqual(result.status, 0,
                                     result.err + err.decode("utf-8", "replace"))
                    self.assertEqual(err, b"")

    @unittest.skipIf(WINDOWS, WINE_WRAPS)
    def test_a_narrow_terminal_keeps_one_row_per_file(self):
        files = {f"data/textures/a_rather_long_folder_name/texture_{i:02}.dds": bytes([i]) * 100
                 for i in range(12)}
        server = self.serve(files)
        game = self.install_dir()
        columns = 50
        result = self.run_in_pty([], game, self.env(server), stdout_pipe=True,
                                 winsize=(40, columns))
        self.assertEqual(result.status, 0, result.out + result.err)

        screen = [row for row in screen_of(result.stderr, columns) if row]
        self.assertEqual(len(screen), len(files), screen)
        for row in screen:
            self.assertLess(width_of(row), columns, row)
            # 14 cells of "[00:00:00] 📦 ", then as much of the full bar as fits.
            self.assertRegex(row, "^" + ELAPSED + " 📦 " + "█" * (columns - 1 - 14) + "$")

    def test_a_staged_file_shows_its_bytes_and_a_running_clock(self):
        big = random.Random(7).randbytes(3 << 20)
        files = {"data/world.pak": big, "data/readme.txt": GOOD["data/readme.txt"]}
        server = self.serve(files)
        # About 3 s at 1 MiB a second; the small file is not held up.
        server.faults["data/world.pak"] = [throttle(1 << 20)]
        game = self.install_dir()
        env = self.env(server, TARNWICK_STAGING_THRESHOLD=str(64 << 10))
        result = self.run_in_pty([], game, env, stdout_pipe=True)
        self.assertEqual(result.status, 0, result.out + result.err)
        with open(f"{game}/data/world.pak", "rb") as f:
            self.assertEqual(f.read(), big)

        # The large file's line while it arrives: its bytes of the length the server
        # announced, the speed once measured, the time left, and a clock that runs.
        figures = re.compile(console_text(r"\[(\d\d:\d\d:\d\d)\] 📦 ([█▒░]{40}) ")
                             + r"data/world\.pak  (\d+(?:\.\d)? (?:B|KiB|MiB)) of 3\.0 MiB"
                             r"(?: · \d+(?:\.\d)? (?:B|KiB|MiB)/s(?: · (\d+) s left)?)?")
        seen = [m.groups() for m in figures.finditer(result.err)]
        self.assertTrue(seen, result.err)
        self.assertTrue(any(left is not None for *_, left in seen), seen)
        self.assertTrue(any(clock != "00:00:00" for clock, *_ in seen), seen)
        # The bar fills with the bytes, before the end fills it whole.
        self.assertTrue(any(bar.count("█") > 0 for _, bar, *_ in seen), seen)

        # Each line as the terminal showed it last. (Under Wine a row's clear comes from its
        # console, which the harness takes away, so a screen rebuilt from the stream would keep
        # the end of a longer text; the stream itself does not.)
        def last_shown(path):
            shown = re.findall(console_text(f"{ELAPSED} 📦 ") + "[█▒░]{40} " + re.escape(path)
                               + "[^\r\n\x1b]*", result.err)
            self.assertTrue(shown, path)
            return shown[-1]

        self.assertRegex(last_shown("data/world.pak"),
                         "^" + console_text(f"{ELAPSED} 📦 {FULL} data/world.pak") + "$")
        # The small file's line is as it always was: in flight with its clock at nought, then
        # complete, with no figures.
        row_end = "\r\n" if WINDOWS else "\x1b[K"
        self.assertIn(console_text(f"[00:00:00] 📦 {EMPTY} data/readme.txt") + row_end,
                      result.err)
        self.assertNotRegex(result.err, r"data/readme\.txt  ")
        self.assertRegex(last_shown("data/readme.txt"),
                         "^" + console_text(f"{ELAPSED} 📦 {FULL} data/readme.txt") + "$")


if __name__ == "__main__":
    unittest.main()
