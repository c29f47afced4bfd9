#!/usr/bin/env bash
# The dry run's hashing against sha256sum and openssl dgst over the same warm files, timed in
# the same run: (a) 64 files of 16 MiB, (b) 10,000 files of 4 KiB. Prints wall times, the
# throughput ratios and the dry run's peak memory. The dry run's hashing time is its whole
# time less that of the same dry run in an empty folder (start-up, TLS handshake, manifest
# fetch and parse, and a failed open per listed file), so that the test server's speed does
# not count.
#   bench/hashing.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
updater="$build/tarnwick-updater"
[ -x "$updater" ] || { echo "build the release preset first: $updater is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/tarnwick-bench-hash.XXXXXX)"
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

echo "preparing files in $work ..."
mkdir -p "$work/large" "$work/small"
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
block = os.urandom(1 << 20)
for i in range(64):
    with open(f"{work}/large/file{i:02}.pak", "wb") as f:
        for j in range(16):
            f.write(bytes([i, j]) + block[2:])
for i in range(10000):
    d = f"{work}/small/dir{i // 100:03}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/file{i:05}.dat", "wb") as f:
        f.write(os.urandom(4096))
PY

# One server per set; the manifests carry the true digests, so the dry runs find nothing to do.
start_server() {  # folder -> sets PORT
  rm -f "$work/port"
  python3 "$root/tests/support/update_server.py" --root "$1" --certs "$work/certs" \
    --port-file "$work/port" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  PORT=$(cat "$work/port")
}

best_of() {  # runs "$@" 3 times, prints the best wall time in seconds
  local best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    best=$(python3 -c "import sys; t=$t1-$t0; b='$best'; print(t if not b or t<float(b) else b)")
  done
  echo "$best"
}

export SSL_CERT_FILE="$work/certs/ca.pem"
for set in large small; do
  start_server "$work/$set"
  export TARNWICK_UPDATE_HOST="localhost:$PORT"
  cd "$work/$set"
  mapfile -t files < <(find . -type f | sort)
  cat "${files[@]}" >/dev/null   # warm the page cache
  t_ours=$(best_of "$updater" --dry-run)
  mkdir -p "$work/empty"
  t_base=$(cd "$work/empty" && best_of "$updater" --dry-run)
  t_sha=$(best_of sha256sum "${files[@]}")
  t_ossl=$(best_of openssl dgst -sha256 "${files[@]}")
  peak=$( { /usr/bin/time -f %M "$updater" --dry-run >/dev/null; } 2>&1 | tail -1)
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
  python3 - "$set" "$t_ours" "$t_base" "$t_sha" "$t_ossl" "$peak" <<'PY'
import sys
name, ours, base, sha, ossl, peak = sys.argv[1], *map(float, sys.argv[2:6]), int(sys.argv[6])
hashing = max(ours - base, 1e-6)
print(f"{name:5}: dry run {ours:.3f}s (of which hashing {hashing:.3f}s, fixed {base:.3f}s)   "
      f"sha256sum {sha:.3f}s   openssl dgst {ossl:.3f}s")
print(f"       hashing throughput vs sha256sum {sha/hashing:.2f}x (target >= 2.5x on large)   "
      f"vs openssl dgst {ossl/hashing:.2f}x (target >= 0.85x on large)")
print(f"       whole dry run vs sha256sum {sha/ours:.2f}x, vs openssl dgst {ossl/ours:.2f}x;   "
      f"peak memory {peak/1024:.1f} MiB (target < 64 MiB)")
PY
  cd "$root"
done
