#!/usr/bin/env bash
# The dry run at scale: manifests of 10,000, 100,000 and 1,000,000 entries (shuffled paths in
# a thousand folders, 64-digit digests, about 110 bytes an entry) served by nginx on loopback
# (HTTPS, HTTP/2), each run in an empty folder, so every entry is out of date. Side by side in
# the same run, in interleaved rounds: the updater's dry run, the same dry run as a short
# Python script (bench/scale_dry_run.py) and curl fetching the manifest alone. Prints wall
# times (mean ± sd), peak memory and the ratios; then the 20,000-file download row of
# bench/many_files.sh when that script is there.
#   bench/scale.sh [BUILD_DIR]     (default build/release)
#   ROUNDS="10 5 3" bench/scale.sh  (rounds for each size, smallest first)
# Targets: at 1,000,000 entries at least 6x faster than the script and within 10x of curl's
# fetch; peak memory at most 2.5x the manifest's size; time growing no faster than the entry
# count from 100,000 to 1,000,000.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_init scale "${1:-}" nginx curl python3 /usr/bin/time
read -r -a rounds <<<"${ROUNDS:-10 5 3}"
sizes=(10000 100000 1000000)

echo "preparing manifests in $work ..."
python3 - "$work" "${sizes[@]}" <<'PY'
import hashlib, json, os, random, sys
work, sizes = sys.argv[1], [int(n) for n in sys.argv[2:]]
for n in sizes:
    served = os.path.join(work, str(n))
    os.makedirs(served)
    paths = [f"data/dir{i % 1000:03}/file{i:07}.pak" for i in range(n)]
    random.Random(n).shuffle(paths)
    files = {p: {"hash": hashlib.sha256(p.encode()).hexdigest()} for p in paths}
    with open(os.path.join(served, "manifest.json"), "w") as f:
        json.dump({"files": files}, f)
PY

results="$work/results.jsonl"
for i in "${!sizes[@]}"; do
  n=${sizes[$i]}
  start_nginx "$work/$n"
  empty="$work/empty"
  mkdir -p "$empty"
  # Each program once per round, the order rotating, every run in the empty folder with its
  # output into a file (not a terminal); wall time from outside, peak memory from time(1).
  python3 - "$n" "${rounds[$i]:-3}" "$empty" "$work/$n/manifest.json" "$results" \
    "$updater --dry-run" "python3 $root/bench/scale_dry_run.py" \
    "curl -sS --fail --cacert $ca -o /dev/null https://localhost:$port/tarnwick/files/manifest.json" <<'PY'
import json, os, subprocess, sys, time
n, runs, empty, manifest, results = int(sys.argv[1]), int(sys.argv[2]), *sys.argv[3:6]
programs = dict(zip(("tarnwick-updater", "python", "curl"), sys.argv[6:9]))
times = {name: [] for name in programs}
peaks = {name: [] for name in programs}
out_file = os.path.join(os.path.dirname(empty), "out.txt")

def run(name):
    with open(out_file, "wb") as out:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "bash", "-c", "exec " + programs[name]],
                              cwd=empty, stdout=out, stderr=subprocess.PIPE)
        elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{name} failed: {proc.stderr.decode(errors='replace')}")
    if os.listdir(empty):
        sys.exit(f"{name} left files behind")
    if name != "curl":
        last = open(out_file, "rb").read().splitlines()[-1].decode()
        if last.split("]", 1)[-1] != f" 🔍 Dry-run complete. {n} file(s) would be updated.":
            sys.exit(f"{name}: unexpected report end {last!r}")
    return elapsed, int(proc.stderr.decode().split()[-1])

for name in programs:  # a warm-up run each, checked like every other
    run(name)
names = list(programs)
for round_ in range(runs):
    shift = round_ % len(names)
    for name in names[shift:] + names[:shift]:
        elapsed, peak = run(name)
        times[name].append(elapsed)
        peaks[name].append(peak)
with open(results, "a") as f:
    f.write(json.dumps({"n": n, "bytes": os.path.getsize(manifest), "times": times,
                        "peaks": peaks}) + "\n")
PY
  stop_nginx
done

python3 - "$results" <<'PY'
import json, statistics, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
def mean_sd(values):
    return statistics.mean(values), (statistics.stdev(values) if len(values) > 1 else 0.0)
print()
print("dry run in an empty folder, every entry out of date (wall: mean ± sd over interleaved "
      "runs; peak: largest resident set)")
print(f"{'entries':>9} {'manifest':>9} | {'tarnwick-updater':>24} | {'python script':>24} | "
      f"{'curl fetch':>14} | {'script/ours':>11} {'ours/curl':>9} {'peak/manifest':>13}")
by_n = {}
for row in rows:
    t, p, size = row["times"], row["peaks"], row["bytes"]
    ours, ours_sd = mean_sd(t["tarnwick-updater"])
    py, py_sd = mean_sd(t["python"])
    curl, curl_sd = mean_sd(t["curl"])
    peak = max(p["tarnwick-updater"]) * 1024
    by_n[row["n"]] = ours
    print(f"{row['n']:>9,} {size / 1e6:>7.1f}MB | {ours:>7.3f}s ±{ours_sd:.3f} {peak / 2**20:>6.0f} MiB | "
          f"{py:>7.3f}s ±{py_sd:.3f} {max(p['python']) / 1024:>6.0f} MiB | "
          f"{curl:>6.3f}s ±{curl_sd:.3f} | {py / ours:>10.2f}x {ours / curl:>8.2f}x "
          f"{peak / size:>12.2f}x   ({len(t['tarnwick-updater'])} runs each)")
if 100000 in by_n and 1000000 in by_n:
    growth = by_n[1000000] / by_n[100000]
    print(f"time from 100,000 to 1,000,000 entries: {growth:.2f}x for 10x the entries")
print("targets at 1,000,000: script/ours >= 6x, ours/curl <= 10x, peak/manifest <= 2.5x, "
      "growth <= 10x")
PY

if [ -x "$root/bench/many_files.sh" ]; then
  echo
  echo "==> bench/many_files.sh (20,000 files of 4 KiB)"
  "$root/bench/many_files.sh" "$build"
else
  echo
  echo "20,000-file download row: bench/many_files.sh is not there yet"
fi
