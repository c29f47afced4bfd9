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
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
updater="$build/tarnwick-updater"
[ -x "$updater" ] || { echo "build the release preset first: $updater is missing" >&2; exit 1; }
for tool in nginx curl aria2c /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }
done

work="$(mktemp -d /tmp/tarnwick-bench-dl.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "preparing files in $work ..."
# Each set: served/ (the files and manifest.json), curl.cfg and aria2.txt (the same URLs and
# output paths), listed in the order the updater fetches them (sorted paths).
python3 - "$work" <<'PY'
import hashlib, json, os, sys, urllib.parse
work = sys.argv[1]

def make(name, files):
    served = os.path.join(work, name, "served")
    manifest = {}
    for path, content in files:
        full = os.path.join(served, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content)
        manifest[path] = {"hash": hashlib.sha256(content).hexdigest()}
    with open(os.path.join(served, "manifest.json"), "w") as f:
        json.dump({"files": manifest}, f)
    with open(os.path.join(work, name, "paths"), "w") as f:
        f.write("\n".join(sorted(manifest)) + "\n")

block = os.urandom(1 << 20)
make("large", ((f"data/pack{i:02}.pak", b"".join(bytes([i, j]) + block[2:] for j in range(32)))
               for i in range(24)))
make("small", ((f"data/dir{i // 100:02}/file{i:04}.dat", os.urandom(4096)) for i in range(5000)))
PY

ca="$work/certs/ca.pem"
export SSL_CERT_FILE="$ca"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

start_nginx() {  # folder -> sets port; one server per set, as the files sit under one path
  rm -f "$work/port"
  python3 "$root/tests/support/nginx.py" --root "$1" --certs "$work/certs" \
    --port-file "$work/port" >/dev/null &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "nginx did not start" >&2; exit 1; }
  port=$(cat "$work/port")
}

stop_nginx() {
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
}

run_set() {  # name runs
  local name=$1 runs=$2 set="$work/$1" out="$work/$1/out"
  start_nginx "$set/served"
  export TARNWICK_UPDATE_HOST="localhost:$port"
  python3 - "$set" "https://localhost:$port/tarnwick/files/" <<'PY'
import os, sys, urllib.parse
set_dir, base = sys.argv[1], sys.argv[2]
paths = open(os.path.join(set_dir, "paths")).read().split()
with open(os.path.join(set_dir, "curl.cfg"), "w") as c, \
        open(os.path.join(set_dir, "aria2.txt"), "w") as a:
    for p in paths:
        url = base + urllib.parse.quote(p, safe="")
        c.write(f'url = "{url}"\noutput = "{p}"\n')
        a.write(f"{url}\n  out={p}\n")
PY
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

  # Timed in rounds, each program once per round in turn (the order rotating), every run
  # in a freshly emptied folder: a change in the machine's load during the benchmark then
  # weighs on every program alike, which consecutive blocks of runs of one program (as
  # hyperfine takes them) do not ensure. aria2c, far slower on (b) and only a point of
  # reference, runs in the first three rounds. For the updater the download step alone is
  # taken as well: from its "[3/5]" line to its "[4/5]" line (the whole run also fetches the
  # manifest and compares the local files first).
  python3 - "$out" "$runs" "$set/times.json" "$ours" "$curl_cmd" "$aria_cmd" <<'PY'
import json, subprocess, sys, time
out, runs, report = sys.argv[1], int(sys.argv[2]), sys.argv[3]
programs = {"tarnwick-updater": sys.argv[4], "curl": sys.argv[5], "aria2c": sys.argv[6]}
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
    names = [n for n in programs if n != "aria2c" or round_ < 3]
    shift = round_ % len(names)
    for name in names[shift:] + names[:shift]:
        elapsed, marks = run(name)
        times[name].append(elapsed)
        if name == "tarnwick-updater":
            steps.append(marks[b"[4/5]"] - marks[b"[3/5]"])
json.dump({"times": times, "steps": steps}, open(report, "w"))
PY
  local peaks=()
  for cmd in "$ours" "$curl_cmd" "$aria_cmd"; do
    empty_out
    peaks+=("$(cd "$out" && { /usr/bin/time -f %M bash -c "exec $cmd" >/dev/null; } 2>&1 | tail -1)")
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
