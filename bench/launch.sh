#!/usr/bin/env bash
# A launch with nothing to update: one 4 GiB file and 2,000 small files, all current, served
# by nginx on loopback (HTTPS, HTTP/2, its default quotas). Times a whole run (median of RUNS,
# 5 by default) three ways, from a cold page cache (caches dropped before every run; needs
# root) and from a warm one:
#   record    the updater as built, leaning on the record of the files it verified
#   verify    the same with TARNWICK_VERIFY=1: every file read and hashed
#   previous  an earlier build's updater (OLD_BUILD_DIR), when one is given
#   bench/launch.sh [BUILD_DIR] [OLD_BUILD_DIR]
# GIB (MiB, 4096) sets the big file's size; SMALL (2000) the number of small files.
# Target: with the record at most 5% of the full check, cold and warm, and a cost that
# follows the number of files, not their size.
set -euo pipefail
runs=${RUNS:-5}
big_mib=${GIB:-4096}
small=${SMALL:-2000}
source "$(dirname "$0")/common.sh"
bench_init launch "${1:-}" nginx /usr/bin/time
old_updater=""
if [ -n "${2:-}" ]; then
  old_updater="$(cd "$2" && pwd)/tarnwick-updater"
  [ -x "$old_updater" ] || { echo "$old_updater is missing" >&2; exit 1; }
fi
unset TARNWICK_RETRIES TARNWICK_STAGING_THRESHOLD TARNWICK_MEMORY_LIMIT TARNWICK_STALL_TIMEOUT \
  TARNWICK_VERIFY

need=$((2 * big_mib + 512))
free=$(df --output=avail -BM "$work" | tail -1 | tr -dc 0-9)
[ "$free" -ge "$need" ] || { echo "needs $need MiB free in $work, has $free MiB" >&2; exit 1; }

served="$work/served"
game="$work/game"
echo "preparing ${big_mib} MiB + $small small files ..."
python3 "$root/bench/bigfile.py" files "$served" "$big_mib" data/world.pak
python3 - "$served" "$small" <<'PY'
import hashlib, json, os, sys
served, count = sys.argv[1], int(sys.argv[2])
manifest_path = os.path.join(served, "manifest.json")
manifest = json.load(open(manifest_path))
for i in range(count):
    path = f"data/small/{i // 100:02d}/file{i:04d}.dat"
    content = os.urandom(1024 + i % 7 * 1024)
    full = os.path.join(served, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(content)
    manifest["files"][path] = {"hash": hashlib.sha256(content).hexdigest(), "size": len(content)}
with open(manifest_path, "w") as f:
    json.dump(manifest, f)
PY
mkdir -p "$game"
(cd "$served" && find . -type f ! -name manifest.json -exec cp --parents {} "$game" \;)
start_nginx "$served"

cold=no
if [ -w /proc/sys/vm/drop_caches ]; then cold=yes; fi
drop_caches() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# time_run CACHE COMMAND...: the wall time of one run in the game folder (seconds).
time_run() {
  local cache=$1
  shift
  [ "$cache" = cold ] && drop_caches
  cd "$game"
  /usr/bin/time -f %e -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || {
    echo "run failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  grep -q "Downloading 0 file(s)" "$work/stdout" || { echo "files were out of date" >&2; exit 1; }
  tail -1 "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The first run verifies everything and leaves the record; the record's stamps vouch only
# for files that settled before they were read, which they have by now.
time_run warm "$updater" >/dev/null

declare -A result
caches=(warm)
[ "$cold" = yes ] && caches=(cold warm)
for cache in "${caches[@]}"; do
  for way in record verify previous; do
    case $way in
      record) cmd=("$updater") ;;
      verify) cmd=(env TARNWICK_VERIFY=1 "$updater") ;;
      previous) [ -n "$old_updater" ] || continue; cmd=("$old_updater") ;;
    esac
    [ "$cache" = warm ] && time_run warm "${cmd[@]}" >/dev/null
    times=()
    for _ in $(seq "$runs"); do times+=("$(time_run "$cache" "${cmd[@]}")"); done
    result[$cache,$way]=$(printf '%s\n' "${times[@]}" | median)
    echo "$cache $way: ${times[*]} -> median ${result[$cache,$way]} s"
  done
done

echo
echo "launch with nothing to update: ${big_mib} MiB + $small files, nginx $(nginx -v 2>&1 | cut -d/ -f2) HTTP/2, medians of $runs"
printf '%-6s %-10s %-10s %-10s %s\n' cache record verify previous "record/verify (target <= 0.05)"
for cache in "${caches[@]}"; do
  ratio=$(awk -v a="${result[$cache,record]}" -v b="${result[$cache,verify]}" \
    'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
  printf '%-6s %-10s %-10s %-10s %s\n' "$cache" "${result[$cache,record]}" \
    "${result[$cache,verify]}" "${result[$cache,previous]:--}" "$ratio"
done
[ "$cold" = yes ] || echo "(cold runs skipped: /proc/sys/vm/drop_caches is not writable)"
echo "command: bench/launch.sh ${1:-build/release} ${2:-}"
