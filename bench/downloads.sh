#!/usr/bin/env bash
# The download step against nginx on loopback (HTTPS, HTTP/2, its default request quotas),
# side by side in the same run with `curl --parallel --parallel-max N` and `aria2c -jN`
# fetching the same files into an empty folder: (large) 24 files of 32 MiB at --count 3,
# (small) 5,000 files of 4 KiB at --count 3, (many) 20,000 files of 4 KiB at --count 300
# (aria2c sits that one out). Prints wall times (means of interleaved runs), the ratios to
# curl, the updater's download step alone (its "[3/5]" to "[4/5]" lines) and every program's
# peak memory.
#   bench/downloads.sh [BUILD_DIR [PREVIOUS_BUILD_DIR]]     (default build/release)
# With a previous build (say a worktree of an earlier commit, built with the release preset),
# its updater runs in the same rounds as "previous", so that a change can be told from the
# machine's mood. SETS picks sets ("large small many"), RUNS the rounds of each (10).
# Targets: wall time at most 1.0x curl's on large and small and 0.8x on many; peak memory at
# most 110 MiB, 18 MiB and 35 MiB.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_init dl "${1:-}" nginx curl aria2c /usr/bin/time
previous=""
if [ -n "${2:-}" ]; then
  previous="$(cd "$2" && pwd)/tarnwick-updater"
  [ -x "$previous" ] || { echo "no updater in $2" >&2; exit 1; }
fi
sets=${SETS:-large small many}

echo "preparing files in $work ..."
# Each set: served/ (the files and manifest.json), curl.cfg and aria2.txt (the same URLs and
# output paths), listed in the order the updater fetches them (sorted paths).
python3 - "$root/bench" "$work" "$sets" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from served_set import write_set
work = sys.argv[2]

block = os.urandom(1 << 20)
large = ((f"data/pack{i:02}.pak", b"".join(bytes([i, j]) + block[2:] for j in range(32)))
         for i in range(24))
small = ((f"data/dir{i // 100:02}/file{i:04}.dat", os.urandom(4096)) for i in range(5000))
many = ((f"data/dir{i // 100:03}/file{i:05}.dat", os.urandom(4096)) for i in range(20000))
sets = sys.argv[3].split()
for name, files in (("large", large), ("small", small), ("many", many)):
    if name in sets:
        write_set(os.path.join(work, name), files)
PY

run_set() {  # name count runs
  local name=$1 count=$2 runs=$3 set="$work/$1" out="$work/$1/out"
  start_nginx "$set/served"
  python3 "$root/bench/served_set.py" "$set" "https://localhost:$port/tarnwick/files/"
  # Each program runs in the empty folder $out.
  local ours="$updater --count $count"
  local curl_cmd="curl -sS --no-progress-meter --fail --parallel --parallel-max $count --cacert $ca --create-dirs -K $set/curl.cfg"
  # With hundreds of requests in flight when nginx ends a connection after its 1,000th,
  # curl 7.88 now and then fails a few with "Error in the HTTP2 framing layer": it tries them
  # again, as the updater does on its own.
  [ "$count" -le 3 ] || curl_cmd+=" --retry 3 --retry-all-errors --retry-delay 0"
  local aria_cmd="aria2c -q -j$count -x1 -s1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false --ca-certificate=$ca -i $set/aria2.txt"
  local programs=("tarnwick-updater=$ours" "curl=$curl_cmd")
  [ -z "$previous" ] || programs+=("previous=$previous --count $count")
  [ "$name" = many ] || programs+=("aria2c=$aria_cmd")
  empty_out() { rm -rf "$out" && mkdir -p "$out"; }

  # Every program must have fetched every file correctly before it is timed.
  local entry cmd
  for entry in "${programs[@]}"; do
    cmd=${entry#*=}
    empty_out
    if ! (cd "$out" && bash -c "$cmd" >/dev/null); then
      # The previous build may have faults since mended: its failures are counted below.
      [ "${entry%%=*}" = previous ] && continue
      echo "failed on $name: $cmd" >&2; exit 1
    fi
    diff -rq "$out" "$set/served" -x manifest.json -x .tarnwick-installed -x .tarnwick-lock >/dev/null ||
      { echo "wrong files on $name: $cmd" >&2; exit 1; }
  done

  # Interleaved rounds (bench/interleaved.py); aria2c, far slower on (b) and only a point of
  # reference, runs in the first three rounds. The updater's download step is taken alone
  # as well, since its whole run also fetches the manifest and compares the local files.
  python3 "$root/bench/interleaved.py" "$out" "$runs" "$set/times.json" \
    "${programs[@]}" --first-rounds aria2c=3 --may-fail previous
  local peaks=()
  for entry in "${programs[@]}"; do
    empty_out
    peaks+=("${entry%%=*}=$(cd "$out" && peak_kib "${entry#*=}")")
  done
  rm -rf "$out"
  stop_nginx
  local largest
  largest=$(find "$set/served/" -type f ! -name manifest.json -printf '%s\n' | sort -n | tail -1)
  python3 - "$name" "$set/times.json" "$count" "${peaks[@]}" <<'PY'
import json, statistics, sys
name, report, count, *peak_args = sys.argv[1:]
peaks = {k: int(v) / 1024 for k, v in (p.split("=", 1) for p in peak_args)}
data = json.load(open(report))
times = data["times"]
mean = {n: statistics.mean(t) for n, t in times.items()}
sd = {n: statistics.stdev(t) if len(t) > 1 else 0.0 for n, t in times.items()}
target = {"large": 1.0, "small": 1.0, "many": 0.8}[name]
memory = {"large": 110, "small": 18, "many": 35}[name]
print(f"{name} (--count {count}):")
for n in times:
    print(f"  {n:17} {mean[n]:.3f}s ±{sd[n]:.3f}  {mean[n] / mean['curl']:.2f}x curl  "
          f"peak {peaks[n]:.1f} MiB   ({len(times[n])} interleaved runs)")
ratio = mean["tarnwick-updater"] / mean["curl"]
print(f"  updater / curl {ratio:.2f}x (target <= {target}x: {'met' if ratio <= target else 'NOT met'})"
      f"   peak {peaks['tarnwick-updater']:.1f} MiB (target <= {memory} MiB: "
      f"{'met' if peaks['tarnwick-updater'] <= memory else 'NOT met'})")
if "previous" in mean:
    failed = data.get("failures", {}).get("previous", 0)
    print(f"  updater / previous {mean['tarnwick-updater'] / mean['previous']:.2f}x"
          + (f"   (previous failed {failed} timed run(s), left out)" if failed else ""))
step = statistics.mean(data["steps"])
print(f"  updater's download step alone {step:.3f}s (mean): {step / mean['curl']:.2f}x curl's whole run")
PY
}

for set_name in $sets; do
  case $set_name in
    large) run_set large 3 "${RUNS:-10}" ;;
    small) run_set small 3 "${RUNS:-10}" ;;
    many) run_set many 300 "${RUNS:-10}" ;;
    *) echo "unknown set $set_name" >&2; exit 1 ;;
  esac
done
