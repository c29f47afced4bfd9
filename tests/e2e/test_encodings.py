"""Manifests served in other encodings than UTF-8: the charset of the content-type, a
byte-order mark, or malformed bytes decide the text of the paths in the dry-run report."""
import unittest

from harness import E2ECase, sha256_hex

CURRENT = b"current content"


def report(*out_of_date):
    lines = ["[1/5] 🔍 Fetching manifest...\n", "[2/5] 🔍 Comparing local files...\n"]
    lines += [f"♻️ Out-of-date: {path}\n" for path in out_of_date]
    lines.append(f"[3/5] 🔍 Dry-run complete. {len(out_of_date)} file(s) would be updated.\n")
    return "".join(lines)


def manifest_text(current, missing):
    """A manifest with one file whose local copy is current and one that is missing."""
    return ('{"files": {"%s": {"hash": "%s"}, "%s": {"hash": "00"}}}'
            % (current, sha256_hex(CURRENT), missing))


class Encodings(E2ECase):
    def dry_run(self, body, content_type, current_path):
        """Serves `body` as the manifest with `content_type` and runs a dry run in a folder
        where `current_path` (the decoded path, as UTF-8) holds current content."""
        server = self.serve()
        server.routes["manifest.json"] = lambda h: h.reply(200, body, content_type)
        game = self.install_dir({current_path: CURRENT} if current_path else {})
        result = self.run_updater(["--dry-run"], game, self.env(server))
        self.assertEqual((result.status, result.err), (0, ""))
        return result.out

    def test_east_asian_encodings_named_by_the_charset(self):
        cases = [
            # (content-type, Python codec that writes the same bytes, current, missing)
            ("application/json; charset=gb18030", "gb18030", "地图/港口.pak",
             "地图/straße😀.pak"),  # ß and 😀 take four bytes
            ("application/json; charset=GBK", "gbk", "地图/港口.pak", "地图/仓库.pak"),
            ("application/json; charset=big5", "big5", "地圖/港口.pak", "地圖/倉庫.pak"),
            ("application/json; charset=EUC-JP", "euc_jp", "マップ/港.pak", "マップ/ｶﾅ倉庫.pak"),
            ("application/json; charset=iso-2022-jp", "iso2022_jp", "マップ/港.pak",
             "マップ/倉庫.pak"),
            ('application/json; charset="Shift_JIS"', "shift_jis", "マップ/港.pak",
             "マップ/ｶﾅ倉庫.pak"),
            ("application/json;charset=euc-kr", "euc_kr", "지도/항구.pak", "지도/창고.pak"),
        ]
        for content_type, codec, current, missing in cases:
            with self.subTest(content_type=content_type):
                body = manifest_text(current, missing).encode(codec)
                self.assertNotEqual(body, manifest_text(current, missing).encode())
                self.assertEqual(self.dry_run(body, content_type, current), report(missing))

    def test_iso_8859_1_is_read_as_windows_1252(self):
        # 0x80 is the euro sign in windows-1252, a control character in ISO-8859-1.
        body = manifest_text("données/été.pak", "prix-€.pak").encode("cp1252")
        self.assertIn(b"prix-\x80.pak", body)
        out = self.dry_run(body, "application/json; charset=ISO-8859-1", "données/été.pak")
        self.assertEqual(out, report("prix-€.pak"))

    def test_a_byte_order_mark_wins_over_the_charset_and_is_removed(self):
        text = manifest_text("données/été.pak", "données/😀.pak")
        for body, content_type in [
            (b"\xff\xfe" + text.encode("utf-16-le"), "application/json; charset=utf-8"),
            (b"\xfe\xff" + text.encode("utf-16-be"), "application/json"),
            (b"\xef\xbb\xbf" + text.encode("utf-8"), "application/json; charset=shift_jis"),
        ]:
            with self.subTest(bom=body[:3]):
                out = self.dry_run(body, content_type, "données/été.pak")
                self.assertEqual(out, report("données/😀.pak"))

    def test_invalid_utf8_in_a_path_becomes_replacement_characters(self):
        body = (b'{"files": {"maps/bad\xffname\xe2\x82.pak": {"hash": "00"}, '
                b'"maps/ok.pak": {"hash": "00"}}}')
        for content_type in ["application/json", "application/json; charset=no-such-label",
                             "application/json; charset=utf-8\x7f", None]:
            with self.subTest(content_type=content_type):
                out = self.dry_run(body, content_type, None)
                self.assertEqual(out, report("maps/bad\ufffdname\ufffd.pak", "maps/ok.pak"))


if __name__ == "__main__":
    unittest.main()
