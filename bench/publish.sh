#!/usr/bin/env bash
# Publishing a release: tarnwick-manifest over 64 files of 16 MiB plus 10,000 files of 4 KiB,
# against `find | xargs -P$(nproc) -n 64 sha256sum` over the same warm folder in the same run,
# and against itself without block indexes (a threshold above every file), which shows what
# writing the indexes costs. Rounds alternate between the three so that the machine's
# changing load weighs on all alike; prints the best wall time of each, the ratio (above 1:
# tarnwick-manifest is faster), the cost of the indexes and tarnwick-manifest's peak memory.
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

ours=(); theirs=(); plain=()
for _ in $(seq "$rounds"); do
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

python3 - "$peak" "${ours[*]}" "${theirs[*]}" "${plain[*]}" <<'PY'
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
PY
