#!/usr/bin/env bash
# The download step at a large file count: 20,000 files of 4 KiB from nginx on loopback (HTTPS,
# HTTP/2) into an empty folder, the updater at --count 300 side by side in the same run with
# `curl --parallel --parallel-max 300` (curl's own ceiling) fetching the same files. Prints the
# wall times (means of interleaved runs), the ratio to curl, the updater's download step alone
# (its "[3/5]" to "[4/5]" lines) and both programs' peak memory.
#   bench/many_files.sh [BUILD_DIR]     (default build/release)
# FILES, COUNT and RUNS in the environment change the file count (20000), the updater's and
# curl's parallelism (300) and the number of timed rounds (5).
# Targets: wall time at most 1.2x curl's, peak memory under 100 MiB.
# The last line is a summary for other scripts:
#   many_files files=N count=C updater_s=T curl_s=T ratio=R updater_peak_mib=M curl_peak_mib=M
set -euo pipefail
files=${FILES:-20000}
count=${COUNT:-300}
runs=${RUNS:-5}
source "$(dirname "$0")/common.sh"
bench_init many "${1:-}" nginx curl /usr/bin/time

echo "preparing $files files of 4 KiB in $work ..."
python3 - "$root/bench" "$work" "$files" <<'PY'
import os, sys
sys.path.insert(0, sys.argv[1])
from served_set import write_set
work, count = sys.argv[2], int(sys.argv[3])
write_set(work, ((f"data/dir{i // 100:03}/file{i:05}.dat", os.urandom(4096)) for i in range(count)))
PY

start_nginx "$work/served"

python3 "$root/bench/served_set.py" "$work" "https://localhost:$port/tarnwick/files/"

out="$work/out"
ours="$updater --count $count"
curl_cmd="curl -sS --no-progress-meter --fail --parallel --parallel-max $count --cacert $ca --create-dirs -K $work/curl.cfg"

# Both programs must have fetched every file correctly before they are timed.
for cmd in "$ours" "$curl_cmd"; do
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && bash -c "$cmd" >/dev/null) || { echo "failed: $cmd" >&2; exit 1; }
  diff -rq "$out" "$work/served" -x manifest.json -x .tarnwick-installed -x .tarnwick-lock >/dev/null || { echo "wrong files: $cmd" >&2; exit 1; }
done

# Interleaved rounds (bench/interleaved.py); peak memory from one run each.
python3 "$root/bench/interleaved.py" "$out" "$runs" "$work/times.json" \
  "tarnwick-updater=$ours" "curl=$curl_cmd"
peaks=()
for cmd in "$ours" "$curl_cmd"; do
  rm -rf "$out" && mkdir -p "$out"
  peaks+=("$(cd "$out" && peak_kib "$cmd")")
done
rm -rf "$out"

python3 - "$work/times.json" "$files" "$count" "${peaks[@]}" <<'PY'
import json, statistics, sys
report, files, count, peak_ours, peak_curl = sys.argv[1:]
data = json.load(open(report))
times = data["times"]
ours, curl = (statistics.mean(times[n]) for n in ("tarnwick-updater", "curl"))
sd = {n: statistics.stdev(t) if len(t) > 1 else 0.0 for n, t in times.items()}
step = statistics.mean(data["steps"])
peak_ours, peak_curl = int(peak_ours) / 1024, int(peak_curl) / 1024
print(f"{files} x 4 KiB at count {count}: tarnwick-updater {ours:.3f}s ±{sd['tarnwick-updater']:.3f}"
      f"   curl {curl:.3f}s ±{sd['curl']:.3f}   (mean ± sd of {len(times['curl'])} interleaved runs)")
print(f"       ratio to curl {ours / curl:.2f}x (target <= 1.2x)")
print(f"       download step alone {step:.3f}s (mean): {step / curl:.2f}x curl's whole run")
print(f"       peak memory: tarnwick-updater {peak_ours:.1f} MiB (target < 100 MiB)   "
      f"curl {peak_curl:.1f} MiB")
print(f"many_files files={files} count={count} updater_s={ours:.3f} curl_s={curl:.3f} "
      f"ratio={ours / curl:.2f} updater_peak_mib={peak_ours:.1f} curl_peak_mib={peak_curl:.1f}")
PY
