#!/usr/bin/env bash
# Publishing a release: tarnwick-manifest over 64 files of 16 MiB plus 10,000 files of 4 KiB,
# against `find | xargs -P$(nproc) -n 64 sha256sum` over the same warm folder in the same run,
# and against itself without block indexes (a threshold above every file), which shows what
# writing the indexes costs. Rounds alternate between the three so that the machine's
# changing load weighs on all alike; prints the best wall time of each, the ratio (above 1:
# tarnwick-manifest is faster), the cost of the indexes and tarnwick-manifest's peak memory.
# A fourth row publishes each round's release into a store that already holds the previous
# one, with one 16 MiB file changed, against publishing the folder without a store, and
# counts the bytes it added to the store's objects and indexes.
#   bench/publish.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
manifest="$build/tarnwick-manifest"
[ -x "$manifest" ] || { echo "build the release preset first: $manifest is missing" >&2; exit 1; }
rounds="${ROUNDS:-5}"

work="$(mktemp -d /tmp/tarnwick-bench-publish.XXXXXX)"
trap 'rm -rf "$work"' EXIT
release="$work/release"

echo "preparing the release in $release ..."
python3 - "$release" <<'PY'
import os, sys
release = sys.argv[1]
block = os.urandom(1 << 20)
os.makedirs(f"{release}/data", exist_ok=True)
for i in range(64):
    with open(f"{release}/data/pack{i:02}.pak", "wb") as f:
        for j in range(16):
            f.write(bytes([i, j]) + block[2:])
for i in range(10000):
    d = f"{release}/assets/dir{i // 100:03}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/file{i:05}.dat", "wb") as f:
        f.write(os.urandom(4096))
PY
find "$release" -type f -print0 | xargs -0 cat >/dev/null   # warm the page cache

seconds() {  # runs "$@" once with its output discarded, prints the wall time
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
  python3 -c "print($t1 - $t0)"
}
peers() {
  find "$release" -type f -not -path '*/.tarnwick-blocks/*' -print0 |
    xargs -0 -P"$(nproc)" -n 64 sha256sum
}

store="$work/store"
"$manifest" --store "$store" "$release" >/dev/null
stored_bytes() {  # the bytes of the store's objects and indexes
  find "$store/objects" "$store/.tarnwick-blocks" -type f -printf '%s\n' | awk '{s += $1} END {print s}'
}

ours=(); theirs=(); plain=(); stored=(); added=()
for round in $(seq "$rounds"); do
  # The next release: one large file changed, at its front.
  printf 'round %04d' "$round" | dd of="$release/data/pack00.pak" conv=notrunc status=none
  before=$(stored_bytes)
  stored+=("$(seconds "$manifest" --store "$store" "$release")")
  added+=("$(( $(stored_bytes) - before ))")
  plain+=("$(seconds env TARNWICK_BLOCKS_THRESHOLD=18446744073709551615 "$manifest" \
    -o "$work/manifest.json" "$release")")
  ours+=("$(seconds "$manifest" -o "$work/manifest.json" "$release")")
  theirs+=("$(seconds peers)")
done
peak=$( { /usr/bin/time -f %M "$manifest" -o "$work/manifest.json" "$release" >/dev/null; } 2>&1 | tail -1)

# Both must agree on every digest, or the timings compare different work.
python3 - "$work/manifest.json" "$release" <<'PY'
import json, subprocess, sys
listed = {p: e["hash"] for p, e in json.load(open(sys.argv[1]))["files"].items()}
out = subprocess.run(f"cd '{sys.argv[2]}' && find . -type f -not -path '*/.tarnwick-blocks/*'"
                     " -print0 | xargs -0 sha256sum",
                     shell=True, capture_output=True, text=True, check=True).stdout
peers = {line[66:].removeprefix("./"): line[:64] for line in out.splitlines()}
assert listed == peers, "tarnwick-manifest and sha256sum disagree"
PY

index=$(stat -c %s "$store/.tarnwick-blocks/$(sha256sum "$release/data/pack00.pak" | cut -c1-64).blocks")
python3 - "$peak" "${ours[*]}" "${theirs[*]}" "${plain[*]}" "${stored[*]}" "${added[*]}" "$index" <<'PY'
import sys
peak = int(sys.argv[1])
ours = [float(t) for t in sys.argv[2].split()]
theirs = [float(t) for t in sys.argv[3].split()]
plain = [float(t) for t in sys.argv[4].split()]
print(f"release of 64 x 16 MiB + 10,000 x 4 KiB ({len(ours)} rounds each, best shown)")
print(f"  tarnwick-manifest        {min(ours):.3f}s  (median {sorted(ours)[len(ours)//2]:.3f}s)")
print(f"  find | xargs sha256sum   {min(theirs):.3f}s  (median {sorted(theirs)[len(theirs)//2]:.3f}s)")
print(f"  without block indexes    {min(plain):.3f}s  (median {sorted(plain)[len(plain)//2]:.3f}s)")
print(f"  ratio {min(theirs)/min(ours):.2f}x (target >= 1.00x);   "
      f"peak memory {peak/1024:.1f} MiB")
print(f"  block indexes cost {min(ours)/min(plain):.2f}x the time without them (target <= 1.20x)")
stored = [float(t) for t in sys.argv[5].split()]
added = sorted(set(int(b) for b in sys.argv[6].split()))
index = int(sys.argv[7])
print(f"  into a store, one 16 MiB file changed  {min(stored):.3f}s  "
      f"(median {sorted(stored)[len(stored)//2]:.3f}s): "
      f"{min(stored)/min(ours):.2f}x publishing without a store (target <= 1.30x)")
print(f"  bytes added to the store's objects and indexes per release: "
      f"{', '.join(map(str, added))} (the changed file {16 << 20} + its index {index} = "
      f"{(16 << 20) + index})")
PY
