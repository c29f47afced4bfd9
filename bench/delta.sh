#!/usr/bin/env bash
# Patches from nginx on loopback (HTTPS, HTTP/2, its default request quotas and timeouts),
# each case from an installed old version to a new release of the same size in all:
#   (a) one file, 1% rewritten in 64 KiB pieces at random places;
#   (b) one file, 1 MiB inserted at the start and 1 MiB removed from the middle;
#   (c) one file, entirely new;
#   (d1) the file renamed into another folder, the same bytes;
#   (d2) the file split into two;
#   (d3) 20 files of a twentieth each, 640 edits of 4 KiB per GiB at random places;
#   (e) one file two releases back, each release (a)'s kind of change.
# The old version of (d1) and (d2) is installed by the updater itself, so that its record
# names the file the new release drops. For each case: the body bytes nginx sent (its access
# log, indexes and manifest included) as a share of the release, the updater's wall time and
# peak memory, against a whole download (no local copy) in the same run; the publisher's
# time with and without block indexes; and the scan of the local copy alone
# (bench/block_scan.cpp). Prints a table of the figures and the commands behind them.
#   bench/delta.sh [BUILD_DIR]     (default build/release)
# GIB (MiB, default 1024) shrinks the release for a trial run, the targets then meaning little;
# CASES (default "a b c d1 d2 d3 e") runs only some of the cases.
# Targets: bytes (a) <= 1.5%, (b) <= 3%, (c) <= 101%, (d1) and (d2) <= 0.5%, (d3) <= 1.5%,
# (e) <= 2.5%; wall time (a), (b) at most the whole download's, (c) at most 1.1 times it;
# the scan at least 500 MB/s; peak memory under 64 MiB.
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
size=$((gib * mib))
cases=${CASES:-a b c d1 d2 d3 e}

need=$((14 * gib + 1024))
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
# The installation folder is emptied, never replaced: the record of (d1) and (d2) names it.
empty_out() { find "$work/out" -mindepth 1 -delete; }
# Whether the installation holds exactly the release's files.
same_as() {
  diff -rq --exclude=.tarnwick-blocks --exclude=manifest.json --exclude='.tarnwick-*' \
    "$1" "$work/out" >/dev/null
}

echo "preparing the old versions and the new releases of $gib MiB ..."
python3 - "$work" "$size" <<'PY'
import os, random, sys
work, size = sys.argv[1], int(sys.argv[2])
MIB = 1 << 20
rng = random.Random(20)
def folder(*parts):
    path = os.path.join(work, *parts)
    os.makedirs(path, exist_ok=True)
    return path
def random_file(path, length):
    # Incompressible and without repeated blocks, as a game's packed archives are: a file
    # whose blocks repeat would let the scan pass most of it a block at a time.
    with open(path, "wb") as f:
        for _ in range(length // MIB):
            f.write(os.urandom(MIB))
        f.write(os.urandom(length % MIB))
def copy(src, dst, start, end):
    src.seek(start)
    left = end - start
    while left:
        piece = src.read(min(left, 8 * MIB))
        dst.write(piece)
        left -= len(piece)
def edited(src_path, dst_path, length, pieces, piece):
    with open(src_path, "rb") as src, open(dst_path, "wb") as dst:
        copy(src, dst, 0, length)
        for _ in range(pieces):
            dst.seek(rng.randrange(0, length - piece))
            dst.write(os.urandom(piece))
old = os.path.join(folder("old", "data"), "big.pak")
random_file(old, size)
os.link(old, os.path.join(folder("served-old", "data"), "big.pak"))
# (a) 1% in pieces of 64 KiB at random places.
edited(old, os.path.join(folder("served-a", "data"), "big.pak"), size, size // 100 // 65536, 65536)
# (b) 1 MiB inserted at the start, 1 MiB removed from the middle.
with open(old, "rb") as src, open(os.path.join(folder("served-b", "data"), "big.pak"), "wb") as new:
    new.write(os.urandom(MIB))
    copy(src, new, 0, size // 2)
    copy(src, new, size // 2 + MIB, size)
# (c) an entirely new file.
random_file(os.path.join(folder("served-c", "data"), "big.pak"), size)
# (d1) renamed into another folder.
os.link(old, os.path.join(folder("served-d1", "data", "moved"), "big.pak"))
# (d2) split into two, not at a block's edge.
half = size // 2 + 12345
with open(old, "rb") as src:
    for name, start, end in (("big-1.pak", 0, half), ("big-2.pak", half, size)):
        with open(os.path.join(folder("served-d2", "data"), name), "wb") as new:
            copy(src, new, start, end)
# (d3) 20 files, 640 edits of 4 KiB per GiB spread over them.
edits = 640 * size // (1000 * MIB)
part = size // 20
for i in range(20):
    name = f"part-{i:02}.pak"
    random_file(os.path.join(folder("old-d3", "data"), name), part)
    edited(os.path.join(work, "old-d3", "data", name),
           os.path.join(folder("served-d3", "data"), name), part,
           edits // 20 + (1 if i < edits % 20 else 0), 4096)
# (e) two releases of (a)'s kind: the one between is never installed.
between = os.path.join(work, "between.pak")
edited(old, between, size, size // 100 // 65536, 65536)
edited(between, os.path.join(folder("served-e", "data"), "big.pak"), size,
       size // 100 // 65536, 65536)
os.remove(between)
PY

# The publisher, with and without indexes (a threshold above the file), on case (a).
pub_with="$manifest $work/served-a"
pub_without="env TARNWICK_BLOCKS_THRESHOLD=$((size + 1)) $manifest $work/served-a"
cd "$work"
measure "$pub_without"; t_without=$seconds
measure "$pub_with"; t_with=$seconds
[ "$status" = 0 ] || { cat "$work/stderr" >&2; exit 1; }
# A trial's 20 parts of (d3) may be smaller than the thresholds of an index and of a patch:
# those then come down with them.
part=$((size / 20))
d3_env=""
[ "$part" -ge $((16 * mib)) ] ||
  d3_env="TARNWICK_BLOCKS_THRESHOLD=$part TARNWICK_STAGING_THRESHOLD=$((part / 2))"
for case in old $cases; do
  [ "$case" = d3 ] && [ -n "$d3_env" ] && { env $d3_env "$manifest" "$work/served-d3" >/dev/null; continue; }
  [ "$case" = a ] || "$manifest" "$work/served-$case" >/dev/null
done
record pub "publish without indexes" "$t_without s" "" "" "$pub_without"
record pub "publish with indexes" "$t_with s ($(awk -v a="$t_with" -v b="$t_without" \
  'BEGIN { printf "%.2fx", a / b }'))" "" "" "$pub_with"

# The old version installed by the updater, whose record then names it.
serve() {  # serve FOLDER: nginx on it, its access log at $work/server.log
  rm -f "$work/port"
  python3 "$helper" nginx --root "$1" --certs "$work/certs" --port-file "$work/port" \
    --log-file "$work/server.log" &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  export TARNWICK_UPDATE_HOST="localhost:$(cat "$work/port")"
}
unserve() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
mkdir -p "$work/out" && cd "$work/out"
serve "$work/served-old"
measure "$updater"
[ "$status" = 0 ] && same_as "$work/served-old" || { cat "$work/stderr" >&2; exit 1; }
cp .tarnwick-installed "$work/record"
unserve

for case in $cases; do
  served="$work/served-$case"
  old="$work/old"
  [ "$case" = d3 ] && old="$work/old-d3"
  release=$(find "$served/data" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  if [ "$case" = a ] || [ "$case" = b ] || [ "$case" = c ] || [ "$case" = e ]; then
    index=$(ls "$served"/.tarnwick-blocks/*.blocks)
    scan_cmd="$scan $index $old/data/big.pak"
    read -r scan_s scanned found blocks < <($scan_cmd)
    rate=$(awk -v b="$scanned" -v s="$scan_s" 'BEGIN { printf "%.0f", b / s / 1e6 }')
    record "$case" "scan of the old copy alone" "$rate MB/s ($found of $blocks blocks found)" \
      ">= 500 MB/s" "$(met "$rate >= 500")" "$scan_cmd"
  fi

  serve "$served"

  run="$updater"
  [ "$case" = d3 ] && [ -n "$d3_env" ] && run="env $d3_env $updater"
  # A whole download first, then the patch, in the same run of the server.
  empty_out && cd "$work/out"
  measure "$run"
  [ "$status" = 0 ] && same_as "$served" || { cat "$work/stderr" >&2; exit 1; }
  read -r full_bytes _ < <(python3 "$helper" sent "$work/server.log" 0)
  full_s=$seconds full_peak=$peak_kib
  skip=$(grep -c . "$work/server.log")

  empty_out && cp -r "$old/data" "$work/out/"
  case $case in d1 | d2) cp "$work/record" "$work/out/.tarnwick-installed" ;; esac
  measure "$run"
  [ "$status" = 0 ] && same_as "$served" || { cat "$work/stderr" >&2; exit 1; }
  read -r patch_bytes _ < <(python3 "$helper" sent "$work/server.log" "$skip")
  share=$(awk -v a="$patch_bytes" -v b="$release" 'BEGIN { printf "%.2f", 100 * a / b }')
  ratio=$(awk -v a="$seconds" -v b="$full_s" 'BEGIN { printf "%.2f", a / b }')
  case $case in
    a | d3) target=1.5 ;; b) target=3 ;; c) target=101 ;; d1 | d2) target=0.5 ;; e) target=2.5 ;;
  esac
  record "$case" "patch: body bytes sent, share of the release" "$patch_bytes B ($share%)" \
    "<= $target%" "$(met "$share <= $target")" "$run"
  time_target=""
  case $case in a | b) time_target=1 ;; c) time_target=1.1 ;; esac
  record "$case" "patch: wall time (against the whole download)" "$seconds s (${ratio}x)" \
    "${time_target:+<= ${time_target}x}" "$([ -n "$time_target" ] && met "$ratio <= $time_target")" \
    "/usr/bin/time -f '%e %M' $run"
  record "$case" "patch: peak memory" "$(mib_of "$peak_kib") MiB" \
    "< 64 MiB" "$(met "$peak_kib < 64 * 1024")" ""
  record "$case" "whole download: bytes, wall time, peak memory" \
    "$full_bytes B, $full_s s, $(mib_of "$full_peak") MiB" "" "" "$run (no local copy)"
  cd "$work"
  unserve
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
