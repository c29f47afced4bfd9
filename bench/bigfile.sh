#!/usr/bin/env bash
# Game-sized files, all in one run, from nginx on loopback (HTTPS, HTTP/2, its default request
# quotas and timeouts) unless said otherwise:
#   (a) one 4 GiB file: the updater's wall time against `curl -o` of the same file (medians of
#       interleaved rounds; `curl -o` followed by an fsync of the file rides along for
#       reference, as the updater flushes a staged file before renaming it), and the peak
#       memory of each;
#   (b) 3 files of 2 GiB at --count 3: the updater's peak memory (curl --parallel for
#       reference);
#   (c) a run killed (SIGKILL) once half of a 2 GiB file is in its staging file, then a
#       second run: the body bytes nginx sent in the second run (from its access log);
#   (d) a server of our own (bench/bigfile.py cutting, HTTP/1.1) that drops every connection
#       after 64 MiB of a response: a 1 GiB file in one run, TARNWICK_RETRIES at its default.
# Prints a table of the figures and the commands that produced them.
#   bench/bigfile.sh [BUILD_DIR]     (default build/release)
# RUNS in the environment sets the timed rounds of (a) (5); GIB (MiB, 1024) shrinks every file
# and the cut of (d) alike for a trial run, the targets then meaning little; CASES picks the
# cases to run ("a b c d").
# Targets: (a) at most 1.05x curl's time, peak memory under 64 MiB; (b) under 128 MiB;
# (c) at most half the file + 8 MiB; (d) exit status 0 and the file intact.
set -euo pipefail
runs=${RUNS:-5}
gib=${GIB:-1024}
cases=${CASES:-a b c d}
want() { [[ " $cases " == *" $1 "* ]]; }
source "$(dirname "$0")/common.sh"
bench_init big "${1:-}" nginx curl cmp sync /usr/bin/time
# The updater's own defaults throughout.
unset TARNWICK_RETRIES TARNWICK_STAGING_THRESHOLD TARNWICK_MEMORY_LIMIT TARNWICK_STALL_TIMEOUT
helper="$root/bench/bigfile.py"
mib=$((1 << 20))

# (b) holds the most at once: 6 GiB served and 6 GiB fetched.
need=$((12 * gib + 1024))
free=$(df --output=avail -BM "$work" | tail -1 | tr -dc 0-9)
[ "$free" -ge "$need" ] || { echo "needs $need MiB free in $work, has $free MiB" >&2; exit 1; }

served="$work/served"
out="$work/out"
log="$work/server.log"
results="$work/results"
: >"$results"

# start_server MODE [CUT]: bench/bigfile.py's nginx or cutting server for $served, logging to
# $log; sets $port and $server_cmd and points the updater at it.
start_server() {
  rm -f "$work/port" "$log"
  server_cmd="python3 $helper $1 --root $served --certs $work/certs --port-file $work/port"
  server_cmd+=" --log-file $log${2:+ --cut $2}"
  $server_cmd &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "the $1 server did not start" >&2; exit 1; }
  port=$(cat "$work/port")
  export TARNWICK_UPDATE_HOST="localhost:$port"
}

# fresh_out: an empty installation folder, the current one.
fresh_out() { rm -rf "$out" && mkdir -p "$out" && cd "$out"; }

# measure COMMAND: one run in the current folder; sets status, seconds and peak_kib.
measure() {
  status=0
  /usr/bin/time -f '%e %M' -o "$work/time" bash -c "exec $1" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
  read -r seconds peak_kib < <(tail -1 "$work/time")
}

# record CASE FIGURE VALUE TARGET MET COMMAND: one row of the table.
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }

# fail WHAT: the last measured run went wrong; shows its error output and ends the benchmark.
fail() { echo "$1 failed (status $status)" >&2; cat "$work/stderr" >&2; exit 1; }

# same FILE...: every file fetched into $out matches the served one.
same() {
  local file
  for file in "$@"; do cmp -s "$out/$file" "$served/$file" || return 1; done
}

mib_of() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
met() { if awk "BEGIN { exit !($1) }"; then echo yes; else echo NO; fi; }

start_server nginx
record "(a)-(c)" server "nginx $(nginx -v 2>&1 | cut -d/ -f2), HTTP/2, default quotas" "" "" \
  "$server_cmd"

if want a; then
# (a) one 4 GiB file against curl -o.
echo "(a) preparing one 4 GiB file ..."
python3 "$helper" files "$served" $((4 * gib)) data/big4g.pak
url="https://localhost:$port/tarnwick/files/data%2Fbig4g.pak"
ours="$updater"
curl_cmd="curl -sS --fail --cacert $ca --create-dirs -o data/big4g.pak $url"
curl_sync="bash -c '$curl_cmd && sync data/big4g.pak'"
for cmd in "$ours" "$curl_cmd"; do
  fresh_out
  measure "$cmd"
  [ "$status" = 0 ] && same data/big4g.pak || fail "(a) $cmd"
done
echo "(a) $runs interleaved rounds ..."
python3 "$root/bench/interleaved.py" "$out" "$runs" "$work/a.json" \
  "tarnwick-updater=$ours" "curl=$curl_cmd" "curl+fsync=$curl_sync"
fresh_out
measure "$ours"
peak_ours=$peak_kib
fresh_out
measure "$curl_cmd"
peak_curl=$peak_kib
read -r t_ours t_curl t_sync step ratio < <(python3 - "$work/a.json" <<'PY'
import json, statistics, sys
data = json.load(open(sys.argv[1]))
ours, curl, sync = (statistics.median(data["times"][n])
                    for n in ("tarnwick-updater", "curl", "curl+fsync"))
print(f"{ours:.2f} {curl:.2f} {sync:.2f} {statistics.median(data['steps']):.2f} {ours / curl:.3f}")
PY
)
record a "updater wall time, median of $runs" "${t_ours} s" "" "" "$ours"
record a "curl wall time, median of $runs" "${t_curl} s" "" "" "$curl_cmd"
record a "curl then fsync, median of $runs" "${t_sync} s" "" "" "$curl_sync"
record a "updater / curl" "${ratio}x" "<= 1.05x" "$(met "$ratio <= 1.05")" ""
record a "updater download step alone, median" "${step} s" "" "" "$ours"
record a "updater peak memory" "$(mib_of "$peak_ours") MiB" "< 64 MiB" \
  "$(met "$peak_ours < 64 * 1024")" "/usr/bin/time -f '%e %M' $ours"
record a "curl peak memory" "$(mib_of "$peak_curl") MiB" "" "" "/usr/bin/time -f '%e %M' $curl_cmd"
cd "$work" && rm -rf "$out" "$served"

fi

if want b; then
# (b) 3 files of 2 GiB at --count 3.
echo "(b) preparing 3 files of 2 GiB ..."
python3 "$helper" files "$served" $((2 * gib)) data/part0.pak data/part1.pak data/part2.pak
ours="$updater --count 3"
curl_cmd="curl -sS --fail --cacert $ca --create-dirs --parallel --parallel-max 3"
for i in 0 1 2; do
  curl_cmd+=" -o data/part$i.pak https://localhost:$port/tarnwick/files/data%2Fpart$i.pak"
done
fresh_out
measure "$ours"
[ "$status" = 0 ] && same data/part0.pak data/part1.pak data/part2.pak || fail "(b) $ours"
record b "updater peak memory (run took ${seconds} s)" "$(mib_of "$peak_kib") MiB" "< 128 MiB" \
  "$(met "$peak_kib < 128 * 1024")" "/usr/bin/time -f '%e %M' $ours"
fresh_out
measure "$curl_cmd"
record b "curl peak memory (run took ${seconds} s)" "$(mib_of "$peak_kib") MiB" "" "" \
  "/usr/bin/time -f '%e %M' $curl_cmd"
cd "$work" && rm -rf "$out" "$served"

fi

if want c; then
# (c) killed at half of a 2 GiB file, then run again.
echo "(c) preparing one 2 GiB file ..."
python3 "$helper" files "$served" $((2 * gib)) data/big2g.pak
size=$((2 * gib * mib))
ours="$updater"
fresh_out
before=$(grep -c . "$log" || true)
kill_cmd="python3 $helper kill-half $out/data $size $updater"
kept=$($kill_cmd)
# nginx logs the cut request once it notices the connection is gone.
for _ in $(seq 100); do
  [ "$(tail -n +"$((before + 1))" "$log" | grep -c big2g)" -ge 1 ] && break
  sleep 0.1
done
read -r first_bytes _ first_requests < <(python3 "$helper" sent "$log" "$before")
skip=$(grep -c . "$log")
measure "$ours"
[ "$status" = 0 ] && same data/big2g.pak || fail "(c) the second run of $ours"
read -r second_bytes _ second_requests < <(python3 "$helper" sent "$log" "$skip")
limit=$((size / 2 + 8 * mib))
record c "first run: staged when killed" "$kept B ($((kept * 100 / size))%)" "about 50%" "" \
  "$kill_cmd"
record c "first run: body bytes nginx sent" "$first_bytes B" "" "" "$kill_cmd"
record c "first run: requests" "$first_requests" "" "" "$kill_cmd"
record c "second run: body bytes nginx sent" \
  "$second_bytes B ($(mib_of $((second_bytes / 1024))) MiB)" "<= $limit B" \
  "$(met "$second_bytes <= $limit")" "$ours"
record c "second run: requests" "$second_requests" "" "" "$ours"
record c "second run: exit status, file" "$status, intact" "0, intact" yes "$ours"
cd "$work" && rm -rf "$out" "$served"
fi

stop_nginx

if want d; then
# (d) every connection dropped after 64 MiB of a response.
echo "(d) preparing one 1 GiB file ..."
python3 "$helper" files "$served" "$gib" data/big1g.pak
cut=$((gib * mib / 16))
start_server cutting "$cut"
fresh_out
measure "$ours"
intact=damaged
[ "$status" = 0 ] && same data/big1g.pak && intact=intact
read -r requests cut_sent < <(awk '$4 != "manifest.json" { n++; s += $3 } END { print n, s }' \
  "$log")
record d server "bench/bigfile.py cutting, HTTP/1.1, drops after $cut B" "" "" \
  "$server_cmd"
record d "exit status, file" "$status, $intact" "0, intact" \
  "$(met "$status == 0 && \"$intact\" == \"intact\"")" "$ours"
record d "wall time, peak memory" "$seconds s, $(mib_of "$peak_kib") MiB" "" "" \
  "/usr/bin/time -f '%e %M' $ours"
record d "file requests, body bytes sent" "$requests, $cut_sent B (file: $((gib * mib)) B)" \
  "" "" "$ours"
cd "$work" && rm -rf "$out" "$served"
stop_nginx

fi

python3 - "$results" "$updater" <<'PY'
import sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
commands = []
for row in rows:
    if row[5] and row[5] not in commands:
        commands.append(row[5])
table = [("case", "figure", "value", "target", "met", "cmd")] + [
    (c, f, v, t, m, str(commands.index(cmd) + 1) if cmd else "") for c, f, v, t, m, cmd in rows]
widths = [max(len(r[i]) for r in table) for i in range(6)]
print(f"\nbench/bigfile.sh with {sys.argv[2]}")
for r in table:
    print("  ".join(cell.ljust(w) for cell, w in zip(r, widths)).rstrip())
print("\ncommands (each run in an empty installation folder):")
for i, cmd in enumerate(commands, 1):
    print(f"  [{i}] {cmd}")
PY
