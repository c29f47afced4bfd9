#!/usr/bin/env bash
# Times parse_manifest on a generated 100,000-entry manifest against Python's json.loads of
# the same text, in the same run (best of several runs each), and prints the ratio.
#
# Usage: bench/manifest.sh [BUILD_DIR]   (default build/release; build it first with
#        cmake --preset release && cmake --build --preset release -j2)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build/release}
bench="$build_dir/manifest_bench"
if [ ! -x "$bench" ]; then
  echo "manifest_bench not found in $build_dir: build the release preset first" >&2
  exit 1
fi
iterations=${ITERATIONS:-10}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
manifest="$work/manifest.json"

# Shaped like the real document: nested paths, 64-hex digests, a few members to skip.
python3 - "$manifest" <<'PY'
import hashlib, json, sys
files = {}
for i in range(100_000):
    path = "data/dir%d/file%d.pak" % (i % 997, i)
    entry = {"hash": hashlib.sha256(b"%d" % i).hexdigest()}
    if i % 10 == 0:
        entry["size"] = 4096 + i
    files[path] = entry
doc = {"version": 3, "published": "2026-01-01T00:00:00Z", "files": files,
       "notes": {"channel": "stable", "mirrors": ["a", "b"], "rollout": 0.25}}
with open(sys.argv[1], "w", encoding="utf-8") as out:
    json.dump(doc, out, indent=2)
PY

read -r ours entries < <("$bench" "$manifest" "$iterations")
python=$(python3 - "$manifest" "$iterations" <<'PY'
import json, sys, time
text = open(sys.argv[1], encoding="utf-8").read()
best = float("inf")
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    doc = json.loads(text)
    best = min(best, time.perf_counter() - start)
    del doc  # freed outside the timing, as manifest_bench frees its result
print("%.6f" % best)
PY
)

size=$(wc -c < "$manifest")
echo "manifest: $entries entries, $size bytes"
echo "parse_manifest: ${ours} s (best of $iterations)"
echo "json.loads:     ${python} s (best of $iterations)"
awk -v a="$python" -v b="$ours" 'BEGIN { printf "parse_manifest is %.2fx as fast as json.loads\n", a / b }'
