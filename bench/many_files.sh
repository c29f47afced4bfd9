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
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
updater="$build/tarnwick-updater"
files=${FILES:-20000}
count=${COUNT:-300}
runs=${RUNS:-5}
[ -x "$updater" ] || { echo "build the release preset first: $updater is missing" >&2; exit 1; }
for tool in nginx curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }
done

work="$(mktemp -d /tmp/tarnwick-bench-many.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing $files files of 4 KiB in $work ..."
python3 - "$work" "$files" <<'PY'
import hashlib, json, os, sys
work, count = sys.argv[1], int(sys.argv[2])
served = os.path.join(work, "served")
manifest = {}
for i in range(count):
    path = f"data/dir{i // 100:03}/file{i:05}.dat"
    content = os.urandom(4096)
    full = os.path.join(served, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content)
    manifest[path] = {"hash": hashlib.sha256(content).hexdigest()}
with open(os.path.join(served, "manifest.json"), "w") as f:
    json.dump({"files": manifest}, f)
with open(os.path.join(work, "paths"), "w") as f:
    f.write("\n".join(sorted(manifest)) + "\n")
PY

ca="$work/certs/ca.pem"
export SSL_CERT_FILE="$ca"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

python3 "$root/tests/support/nginx.py" --root "$work/served" --certs "$work/certs" \
  --port-file "$work/port" >/dev/null &
server_pid=$!
for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "nginx did not start" >&2; exit 1; }
port=$(cat "$work/port")
export TARNWICK_UPDATE_HOST="localhost:$port"

python3 - "$work" "https://localhost:$port/tarnwick/files/" <<'PY'
import os, sys, urllib.parse
work, base = sys.argv[1], sys.argv[2]
with open(os.path.join(work, "curl.cfg"), "w") as c:
    for p in open(os.path.join(work, "paths")).read().split():
        c.write(f'url = "{base}{urllib.parse.quote(p, safe="")}"\noutput = "{p}"\n')
PY

out="$work/out"
ours="$updater --count $count"
curl_cmd="curl -sS --no-progress-meter --fail --parallel --parallel-max $count --cacert $ca --create-dirs -K $work/curl.cfg"

# Both programs must have fetched every file correctly before they are timed.
for cmd in "$ours" "$curl_cmd"; do
  rm -rf "$out" && mkdir -p "$out"
  (cd "$out" && bash -c "$cmd" >/dev/null) || { echo "failed: $cmd" >&2; exit 1; }
  diff -rq "$out" "$work/served" -x manifest.json >/dev/null || { echo "wrong files: $cmd" >&2; exit 1; }
done

# Rounds of one run each, the order alternating, every run in a freshly emptied folder, so
# that the machine's changing load weighs on both alike. Peak memory from one run each.
python3 - "$out" "$runs" "$work/times.json" "$ours" "$curl_cmd" <<'PY'
import json, subprocess, sys, time
out, runs, report = sys.argv[1], int(sys.argv[2]), sys.argv[3]
programs = {"tarnwick-updater": sys.argv[4], "curl": sys.argv[5]}
times = {name: [] for name in programs}
steps = []

def run(name):
    subprocess.run(["find", out, "-mindepth", "1", "-delete"], check=True)
    start = time.monotonic()
    proc = subprocess.Popen(["bash", "-c", "exec " + programs[name]], cwd=out,
                            stdout=subprocess.PIPE)
    marks = {}
    for line in proc.stdout:
        marks.setdefault(line[:5], time.monotonic())
    if proc.wait() != 0:
        sys.exit(f"{name} failed")
    return time.monotonic() - start, marks

for name in programs:  # one warm-up run each
    run(name)
for round_ in range(runs):
    names = list(programs)
    if round_ % 2:
        names.reverse()
    for name in names:
        elapsed, marks = run(name)
        times[name].append(elapsed)
        if name == "tarnwick-updater":
            steps.append(marks[b"[4/5]"] - marks[b"[3/5]"])
json.dump({"times": times, "steps": steps}, open(report, "w"))
PY
peaks=()
for cmd in "$ours" "$curl_cmd"; do
  rm -rf "$out" && mkdir -p "$out"
  peaks+=("$(cd "$out" && { /usr/bin/time -f %M bash -c "exec $cmd" >/dev/null; } 2>&1 | tail -1)")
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
