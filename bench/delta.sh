#!/usr/bin/env bash
# Patches of one 2 GiB file from nginx on loopback (HTTPS, HTTP/2, its default request quotas
# and timeouts), each case from the same old version to a new one:
#   (a) 1% of the file rewritten in 64 KiB pieces at random places;
#   (b) 1 MiB inserted at the start and 1 MiB removed from the middle;
#   (c) an entirely new file.
# For each: the body bytes nginx sent (its access log, the index included), the updater's
# wall time and peak memory, against a full download (no local copy) in the same run; the
# publisher's time with and without block indexes; and the scan of the local copy alone
# (bench/block_scan.cpp). Prints a table of the figures and the commands behind them.
#   bench/delta.sh [BUILD_DIR]     (default build/release)
# GIB (MiB, default 1024) shrinks the file for a trial run, the targets then meaning little.
# Targets: (a) and (b) at most 3% of the file sent, index included; (c) at most 101%; the
# scan at least 500 MB/s; peak memory under 64 MiB.
set -euo pipefail
gib=${GIB:-1024}
source "$(dirname "$0")/common.sh"
bench_init delta "${1:-}" nginx cmp /usr/bin/time
unset TARNWICK_RETRIES TARNWICK_STAGING_THRESHOLD TARNWICK_MEMORY_LIMIT TARNWICK_STALL_TIMEOUT \
  TARNWICK_BLOCKS_THRESHOLD TARNWICK_BLOCK_SIZE
manifest="$build/tarnwick-manifest"
scan="$build/block_scan"
[ -x "$scan" ] || { echo "build the release preset first: $scan is missing" >&2; exit 1; }
helper="$root/bench/bigfile.py"
mib=$((1 << 20))
size=$((2 * gib * mib))

need=$((8 * 2 * gib + 1024))
free=$(df --output=avail -BM "$work" | tail -1 | tr -dc 0-9)
[ "$free" -ge "$need" ] || { echo "needs $need MiB free in $work, has $free MiB" >&2; exit 1; }

results="$work/results"
: >"$results"
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }
met() { if awk "BEGIN { exit !($1) }"; then echo yes; else echo NO; fi; }
mib_of() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
measure() {  # measure COMMAND: one run in the current folder; sets status, seconds, peak_kib
  status=0
  /usr/bin/time -f '%e %M' -o "$work/time" bash -c "exec $1" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  read -r seconds peak_kib < <(tail -1 "$work/time")
}

echo "preparing the old version and three new ones of $((2 * gib)) MiB ..."
python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
MIB = 1 << 20
rng = random.Random(20)
os.makedirs(f"{work}/old", exist_ok=True)
with open(f"{work}/old/big.pak", "wb") as f:
    # Incompressible and without repeated blocks, as a game's packed archives are: a file
    # whose blocks repeat would let the scan pass most of it a block at a time.
    for i in range(size // MIB):
        f.write(os.urandom(MIB))
def copy(src, dst, start, end):
    src.seek(start)
    left = end - start
    while left:
        piece = src.read(min(left, 8 * MIB))
        dst.write(piece)
        left -= len(piece)
for case in "abc":
    os.makedirs(f"{work}/served-{case}/data", exist_ok=True)
with open(f"{work}/old/big.pak", "rb") as old:
    # (a) 1% in pieces of 64 KiB at random places.
    with open(f"{work}/served-a/data/big.pak", "wb") as new:
        copy(old, new, 0, size)
        for _ in range(size // 100 // 65536):
            new.seek(rng.randrange(0, size - 65536))
            new.write(os.urandom(65536))
    # (b) 1 MiB inserted at the start, 1 MiB removed from the middle.
    with open(f"{work}/served-b/data/big.pak", "wb") as new:
        new.write(os.urandom(MIB))
        copy(old, new, 0, size // 2)
        copy(old, new, size // 2 + MIB, size)
# (c) an entirely new file.
with open(f"{work}/served-c/data/big.pak", "wb") as new:
    for i in range(size // MIB):
        new.write(os.urandom(MIB))
PY

# The publisher, with and without indexes (a threshold above the file), on case (a).
pub_with="$manifest $work/served-a"
pub_without="env TARNWICK_BLOCKS_THRESHOLD=$((size + 1)) $manifest $work/served-a"
cd "$work"
measure "$pub_without"; t_without=$seconds
measure "$pub_with"; t_with=$seconds
[ "$status" = 0 ] || { cat "$work/stderr" >&2; exit 1; }
for case in b c; do "$manifest" "$work/served-$case" >/dev/null; done
record pub "publish without indexes" "$t_without s" "" "" "$pub_without"
record pub "publish with indexes" "$t_with s ($(awk -v a="$t_with" -v b="$t_without" \
  'BEGIN { printf "%.2fx", a / b }'))" "" "" "$pub_with"

for case in a b c; do
  served="$work/served-$case"
  index=$(ls "$served"/.tarnwick-blocks/*.blocks)
  index_bytes=$(stat -c %s "$index")
  scan_cmd="$scan $index $work/old/big.pak"
  read -r scan_s scanned found blocks < <($scan_cmd)
  rate=$(awk -v b="$scanned" -v s="$scan_s" 'BEGIN { printf "%.0f", b / s / 1e6 }')
  record "$case" "scan of the old copy alone" "$rate MB/s ($found of $blocks blocks found)" \
    ">= 500 MB/s" "$(met "$rate >= 500")" "$scan_cmd"

  python3 "$helper" nginx --root "$served" --certs "$work/certs" --port-file "$work/port" \
    --log-file "$work/server.log" &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARNWICK_UPDATE_HOST="localhost:$(cat "$work/port")"

  # A full download first, then the patch, in the same run of the server.
  rm -rf "$work/out" && mkdir -p "$work/out" && cd "$work/out"
  measure "$updater"
  [ "$status" = 0 ] && cmp -s data/big.pak "$served/data/big.pak" || { cat "$work/stderr" >&2; exit 1; }
  read -r full_bytes _ < <(python3 "$helper" sent "$work/server.log" 0)
  full_s=$seconds full_peak=$peak_kib
  skip=$(grep -c . "$work/server.log")

  rm -rf "$work/out" && mkdir -p "$work/out/data" && cp "$work/old/big.pak" "$work/out/data/"
  cd "$work/out"
  measure "$updater"
  [ "$status" = 0 ] && cmp -s data/big.pak "$served/data/big.pak" || { cat "$work/stderr" >&2; exit 1; }
  read -r patch_bytes _ < <(python3 "$helper" sent "$work/server.log" "$skip")
  share=$(awk -v a="$patch_bytes" -v b="$size" 'BEGIN { printf "%.2f", 100 * a / b }')
  target=3
  [ "$case" = c ] && target=101
  record "$case" "patch: body bytes sent (index $index_bytes B)" "$patch_bytes B ($share%)" \
    "<= $target%" "$(met "$share <= $target")" "$updater"
  record "$case" "patch: wall time, peak memory" "$seconds s, $(mib_of "$peak_kib") MiB" \
    "< 64 MiB" "$(met "$peak_kib < 64 * 1024")" "/usr/bin/time -f '%e %M' $updater"
  record "$case" "full download: bytes, wall time, peak memory" \
    "$full_bytes B, $full_s s, $(mib_of "$full_peak") MiB" "" "" "$updater (no local copy)"
  cd "$work"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
  rm -f "$work/port"
done

python3 - "$results" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
width = max(len(r[1]) for r in rows)
print(f"{'case':5} {'figure':{width}}  value  [target: met]")
for case, figure, value, target, met, _ in rows:
    print(f"{case:5} {figure:{width}}  {value}" + (f"  [{target}: {met}]" if target else ""))
print("\ncommands:")
for case, figure, _, _, _, command in rows:
    if command:
        print(f"  {case} {figure}: {command}")
PY
