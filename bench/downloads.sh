#!/usr/bin/env bash
# The download step against nginx on loopback (HTTPS, HTTP/2), side by side in the same run
# with `curl --parallel --parallel-max 3` and `aria2c -j3` fetching the same files into an
# empty folder: (a) 24 files of 32 MiB, (b) 5,000 files of 4 KiB. Prints wall times (means of
# interleaved runs), the ratios to curl, the updater's download step alone (its "[3/5]"
# to "[4/5]" lines) and every program's peak memory.
#   bench/downloads.sh [BUILD_DIR]     (default build/release)
# Targets: wall time at most 1.1x curl's on (a) and 1.2x on (b); peak memory at most
# count x the largest file + 48 MiB.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_init dl "${1:-}" nginx curl aria2c /usr/bin/time

echo "preparing files in $work ..."
# Each set: served/ (the files and manifest.json), curl.cfg and aria2.txt (the same URLs and
# output paths), listed in the order the updater fetches them (sorted paths).
python3 - "$root/bench" "$work" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from served_set import write_set
work = sys.argv[2]

block = os.urandom(1 << 20)
large = ((f"data/pack{i:02}.pak", b"".join(bytes([i, j]) + block[2:] for j in range(32)))
         for i in range(24))
small = ((f"data/dir{i // 100:02}/file{i:04}.dat", os.urandom(4096)) for i in range(5000))
write_set(os.path.join(work, "large"), large)
write_set(os.path.join(work, "small"), small)
PY

run_set() {  # name runs
  local name=$1 runs=$2 set="$work/$1" out="$work/$1/out"
  start_nginx "$set/served"
  python3 "$root/bench/served_set.py" "$set" "https://localhost:$port/tarnwick/files/"
  # Each program runs in the empty folder $out.
  local ours="$updater"
  local curl_cmd="curl -sS --no-progress-meter --fail --parallel --parallel-max 3 --cacert $ca --create-dirs -K $set/curl.cfg"
  local aria_cmd="aria2c -q -j3 -x1 -s1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false --ca-certificate=$ca -i $set/aria2.txt"
  empty_out() { rm -rf "$out" && mkdir -p "$out"; }

  # Every program must have fetched every file correctly before it is timed.
  for cmd in "$ours" "$curl_cmd" "$aria_cmd"; do
    empty_out
    (cd "$out" && bash -c "$cmd" >/dev/null) || { echo "failed on $name: $cmd" >&2; exit 1; }
    diff -rq "$out" "$set/served" -x manifest.json >/dev/null ||
      { echo "wrong files on $name: $cmd" >&2; exit 1; }
  done

  # Interleaved rounds (bench/interleaved.py); aria2c, far slower on (b) and only a point of
  # reference, runs in the first three rounds. The updater's download step is taken alone
  # as well, since its whole run also fetches the manifest and compares the local files.
  python3 "$root/bench/interleaved.py" "$out" "$runs" "$set/times.json" \
    "tarnwick-updater=$ours" "curl=$curl_cmd" "aria2c=$aria_cmd" --first-rounds aria2c=3
  local peaks=()
  for cmd in "$ours" "$curl_cmd" "$aria_cmd"; do
    empty_out
    peaks+=("$(cd "$out" && peak_kib "$cmd")")
  done
  rm -rf "$out"
  stop_nginx
  local largest
  largest=$(find "$set/served/" -type f ! -name manifest.json -printf '%s\n' | sort -n | tail -1)
  python3 - "$name" "$set/times.json" "${peaks[@]}" "$largest" <<'PY'
import json, statistics, sys
name, report, *rest = sys.argv[1:]
peaks, largest = list(map(int, rest[:3])), int(rest[3])
data = json.load(open(report))
times = data["times"]
ours, curl, aria = (statistics.mean(times[n]) for n in ("tarnwick-updater", "curl", "aria2c"))
sd = {n: statistics.stdev(t) if len(t) > 1 else 0.0 for n, t in times.items()}
step = statistics.mean(data["steps"])
target = {"large": 1.1, "small": 1.2}[name]
limit = 3 * largest / 1024 + 48 * 1024
print(f"{name}: tarnwick-updater {ours:.3f}s ±{sd['tarnwick-updater']:.3f}   "
      f"curl {curl:.3f}s ±{sd['curl']:.3f}   aria2c {aria:.3f}s ±{sd['aria2c']:.3f}   "
      f"(mean ± sd of {len(times['tarnwick-updater'])}/{len(times['curl'])}/"
      f"{len(times['aria2c'])} interleaved runs)")
print(f"       ratio to curl {ours / curl:.2f}x (target <= {target}x)   to aria2c {ours / aria:.2f}x")
print(f"       download step alone {step:.3f}s (mean): {step / curl:.2f}x curl's whole run")
print(f"       peak memory: tarnwick-updater {peaks[0] / 1024:.1f} MiB (target <= "
      f"{limit / 1024:.1f} MiB)   curl {peaks[1] / 1024:.1f} MiB   aria2c {peaks[2] / 1024:.1f} MiB")
PY
}

run_set large 10
run_set small 10
