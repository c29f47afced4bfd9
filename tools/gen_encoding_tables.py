#!/usr/bin/env python3
"""Generates src/text/encoding_tables.cpp from the WHATWG Encoding Standard's data files:
the label table (encodings.json) and the indexes (index-*.txt).

    python3 tools/gen_encoding_tables.py --data ../shared/data/whatwg-encoding \
        --out src/text/encoding_tables.cpp

The output depends on the data files only (no dates, no paths, sorted where order is free),
so running it again on the same data gives the same bytes.

Layout of the output (see src/text/encoding_tables.hpp):
- the labels, lower case and sorted, each with its encoding, for a binary search;
- one 128-entry array per single-byte index (pointer = byte - 0x80);
- for the multi-byte indexes, an array of 16-bit code points indexed by pointer - first
  pointer, 0 meaning "no code point". Big5's code points above U+FFFF all lie in plane 2, so
  they are stored as their low 16 bits plus one bit each in a bit set;
- the gb18030 ranges as (pointer, code point) pairs.
"""
import argparse
import json
import os
import sys

SINGLE_BYTE = [
    "IBM866", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6",
    "ISO-8859-7", "ISO-8859-8", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15",
    "ISO-8859-16", "KOI8-R", "KOI8-U", "macintosh", "windows-874", "windows-1250",
    "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
    "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic",
]
# ISO-8859-8-I decodes with ISO-8859-8's index.
SHARED_INDEX = {"ISO-8859-8-I": "ISO-8859-8"}

# Every encoding of encodings.json, as `Encoding` in src/text/encodings.hpp lists them.
ENCODINGS = ["UTF-8", *SINGLE_BYTE, *SHARED_INDEX, "GBK", "gb18030", "Big5", "EUC-JP",
             "ISO-2022-JP", "Shift_JIS", "EUC-KR", "replacement", "UTF-16BE", "UTF-16LE",
             "x-user-defined"]

MULTI_BYTE = [  # (C++ name, index file)
    ("index_big5", "index-big5.txt"),
    ("index_euc_kr", "index-euc-kr.txt"),
    ("index_gb18030", "index-gb18030.txt"),
    ("index_jis0208", "index-jis0208.txt"),
    ("index_jis0212", "index-jis0212.txt"),
]


def enumerator(name):
    """The C++ enumerator of an encoding name: "ISO-8859-8-I" -> iso_8859_8_i."""
    return name.lower().replace("-", "_")


def read_index(path):
    """(pointer, code point) pairs and the index's identifier line."""
    entries = []
    identifier = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("# Identifier:"):
                identifier = line[len("# Identifier:"):].strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            entries.append((int(fields[0]), int(fields[1], 16)))
    pointers = [p for p, _ in entries]
    if len(set(pointers)) != len(pointers):
        sys.exit(f"{path}: duplicate pointer")
    if any(cp == 0 for _, cp in entries):
        sys.exit(f"{path}: U+0000 in an index would read as 'no code point'")
    return entries, identifier


def numbers(values, per_line, width):
    lines = []
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        lines.append("    " + ", ".join(f"0x{v:0{width}X}" for v in chunk) + ",")
    return "\n".join(lines)


def generate(data):
    out = []
    sources = []

    with open(os.path.join(data, "encodings.json"), encoding="utf-8") as f:
        groups = json.load(f)
    labels = []
    names = []
    for group in groups:
        for encoding in group["encodings"]:
            names.append(encoding["name"])
            for label in encoding["labels"]:
                if label != label.lower() or label != label.strip():
                    sys.exit(f"label {label!r} is not lower case and trimmed")
                labels.append((label, enumerator(encoding["name"])))
    labels.sort()
    if len({label for label, _ in labels}) != len(labels):
        sys.exit("a label names two encodings")
    # The enumeration in encodings.hpp is written by hand; a new or renamed encoding has to
    # be added there (and given a decoder) before its labels can be generated.
    if sorted(names) != sorted(ENCODINGS):
        sys.exit(f"encodings.json names {sorted(set(names) ^ set(ENCODINGS))} differently")

    out.append("namespace {\n")
    out.append(f"constexpr EncodingLabel labels[{len(labels)}] = {{")
    for label, enum in labels:
        out.append(f'    {{"{label}", Encoding::{enum}}},')
    out.append("};\n")

    for name in SINGLE_BYTE:
        if name not in names:
            sys.exit(f"{name} is not in encodings.json")
        file = f"index-{name.lower()}.txt"
        entries, identifier = read_index(os.path.join(data, file))
        sources.append((file, identifier))
        table = [0] * 128
        for pointer, cp in entries:
            if not 0 <= pointer < 128 or cp > 0xFFFF:
                sys.exit(f"{file}: entry {pointer} out of range")
            table[pointer] = cp
        out.append(f"// {name}")
        out.append(f"constexpr std::uint16_t {enumerator(name)}[128] = {{")
        out.append(numbers(table, 8, 4))
        out.append("};\n")

    multi = {}
    for cname, file in MULTI_BYTE:
        entries, identifier = read_index(os.path.join(data, file))
        sources.append((file, identifier))
        first = min(p for p, _ in entries)
        last = max(p for p, _ in entries)
        table = [0] * (last - first + 1)
        plane2 = set()
        for pointer, cp in entries:
            if cp > 0xFFFF:
                if cp >> 16 != 2 or cp & 0xFFFF == 0:
                    sys.exit(f"{file}: {pointer} -> U+{cp:X} does not fit the plane-2 bit set")
                plane2.add(pointer - first)
            table[pointer - first] = cp & 0xFFFF
        multi[cname] = (first, len(table), bool(plane2))
        out.append(f"// {file}: pointers {first} to {last}, {len(entries)} entries")
        out.append(f"constexpr std::uint16_t {cname}_code_points[{len(table)}] = {{")
        out.append(numbers(table, 12, 4))
        out.append("};\n")
        if plane2:
            bits = [0] * ((len(table) + 7) // 8)
            for offset in plane2:
                bits[offset // 8] |= 1 << (offset % 8)
            out.append(f"// Bit n set: the code point at pointer {first} + n is in plane 2 "
                       f"({len(plane2)} entries).")
            out.append(f"constexpr std::uint8_t {cname}_plane2[{len(bits)}] = {{")
            out.append(numbers(bits, 16, 2))
            out.append("};\n")

    entries, identifier = read_index(os.path.join(data, "index-gb18030-ranges.txt"))
    sources.append(("index-gb18030-ranges.txt", identifier))
    entries.sort()
    out.append(f"constexpr Gb18030Range ranges[{len(entries)}] = {{")
    for i in range(0, len(entries), 4):
        out.append("    " + " ".join(f"{{{p}, 0x{cp:04X}}}," for p, cp in entries[i:i + 4]))
    out.append("};\n")
    out.append("}  // namespace\n")

    out.append("std::span<const EncodingLabel> encoding_labels() { return labels; }\n")
    out.append("const std::uint16_t* single_byte_index(Encoding encoding) {")
    out.append("    switch (encoding) {")
    for name in SINGLE_BYTE:
        out.append(f"        case Encoding::{enumerator(name)}:")
        for shared, target in SHARED_INDEX.items():
            if target == name:
                out.append(f"        case Encoding::{enumerator(shared)}:")
        out.append(f"            return {enumerator(name)};")
    out.append("        default:")
    out.append("            return nullptr;")
    out.append("    }")
    out.append("}\n")
    for cname, (first, size, has_plane2) in multi.items():
        plane2 = f"{cname}_plane2" if has_plane2 else "nullptr"
        out.append(f"const CodePointIndex {cname}{{{first}, {size}, {cname}_code_points, "
                   f"{plane2}}};")
    out.append("")
    out.append("std::span<const Gb18030Range> gb18030_ranges() { return ranges; }")
    out.append("")

    head = [
        "// Generated by tools/gen_encoding_tables.py from the WHATWG Encoding Standard's label",
        "// table and indexes. Do not edit; regenerate with:",
        "//   python3 tools/gen_encoding_tables.py --data DATA --out src/text/encoding_tables.cpp",
        "// where DATA is the folder of encodings.json and index-*.txt.",
        "// Indexes used (file: identifier):",
    ]
    for file, identifier in sorted(sources):
        head.append(f"//   {file}: {identifier}")
    head += [
        "// clang-format off",
        '#include "text/encoding_tables.hpp"',
        "",
        "namespace tarnwick {",
        "",
    ]
    return "\n".join(head + out) + "\n}  // namespace tarnwick\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--data", required=True, help="folder of encodings.json and index-*.txt")
    parser.add_argument("--out", required=True, help="the C++ source to write")
    options = parser.parse_args()
    text = generate(options.data)
    with open(options.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
