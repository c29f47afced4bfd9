#!/usr/bin/env bash
# The download step against nginx on loopback (HTTPS, HTTP/2), side by side in the same run
# with `curl --parallel --parallel-max 3` and `aria2c -j3` fetching the same files into an
# empty folder: (a) 24 files of 32 MiB, (b) 5,000 files of 4 KiB. Prints wall times (hyperfine,
# mean of several runs), the ratios to curl, the updater's download step alone (its "[3/5]"
# to "[4/5]" lines) and every program's peak memory.
#   bench/downloads.sh [BUILD_DIR]     (default build/release)
# Targets: wall time at most 1.1x curl's on (a) and 1.2x on (b); peak memory at most
# count x the largest file + 48 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
updater="$build/tarnwick-updater"
[ -x "$updater" ] || { echo "build the release preset first: $updater is missing" >&2; exit 1; }
for tool in nginx curl aria2c hyperfine /usr/bin/time; do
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

  # The updater and curl get more runs than aria2c, which is far slower on (b) and only a
  # point of reference; the means then move less with the machine's passing load.
  empty_out
  (cd "$out" && hyperfine --style basic --runs "$runs" --warmup 1 \
    --export-json "$set/times.json" --prepare "find $out -mindepth 1 -delete" \
    -n tarnwick-updater "$ours" -n curl "$curl_cmd" >/dev/null)
  (cd "$out" && hyperfine --style basic --runs 3 --warmup 1 \
    --export-json "$set/times-aria2c.json" --prepare "find $out -mindepth 1 -delete" \
    -n aria2c "$aria_cmd" >/dev/null)
  # The download step alone: from the updater's "[3/5]" line to its "[4/5]" line (the
  # whole run above also fetches the manifest and compares the local files first).
  local step
  step=$(python3 - "$updater" "$out" "$runs" <<'PY'
import subprocess, sys, time
updater, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
steps = []
for _ in range(runs):
    # Emptied as for the timed runs above.
    subprocess.run(["find", out, "-mindepth", "1", "-delete"], check=True)
    proc = subprocess.Popen([updater], cwd=out, stdout=subprocess.PIPE)
    marks = {}
    for line in proc.stdout:
        marks.setdefault(line[:5], time.monotonic())
    proc.wait()
    steps.append(marks[b"[4/5]"] - marks[b"[3/5]"])
print(sum(steps) / len(steps))
PY
)
  local peaks=()
  for cmd in "$ours" "$curl_cmd" "$aria_cmd"; do
    empty_out
    peaks+=("$(cd "$out" && { /usr/bin/time -f %M bash -c "exec $cmd" >/dev/null; } 2>&1 | tail -1)")
  done
  rm -rf "$out"
  stop_nginx
  local largest
  largest=$(find "$set/served/" -type f ! -name manifest.json -printf '%s\n' | sort -n | tail -1)
  python3 - "$name" "$set/times.json" "$set/times-aria2c.json" "$step" "${peaks[@]}" "$largest" <<'PY'
import json, sys
name, times, aria_times, step, *rest = sys.argv[1:]
step = float(step)
peaks, largest = list(map(int, rest[:3])), int(rest[3])
r = {x["command"]: x for f in (times, aria_times) for x in json.load(open(f))["results"]}
ours, curl, aria = (r[n]["mean"] for n in ("tarnwick-updater", "curl", "aria2c"))
target = {"large": 1.1, "small": 1.2}[name]
limit = 3 * largest / 1024 + 48 * 1024
print(f"{name}: tarnwick-updater {ours:.3f}s   curl {curl:.3f}s   aria2c {aria:.3f}s   (mean)")
print(f"       ratio to curl {ours / curl:.2f}x (target <= {target}x)   to aria2c {ours / aria:.2f}x")
print(f"       download step alone {step:.3f}s (mean): {step / curl:.2f}x curl")
print(f"       peak memory: tarnwick-updater {peaks[0] / 1024:.1f} MiB (target <= "
      f"{limit / 1024:.1f} MiB)   curl {peaks[1] / 1024:.1f} MiB   aria2c {peaks[2] / 1024:.1f} MiB")
PY
}

run_set large 10
run_set small 10
