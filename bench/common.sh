# Shared by the benchmark scripts that serve files with nginx on loopback (HTTPS, HTTP/2);
# sourced after `set -euo pipefail`.

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# bench_init NAME BUILD_DIR TOOL...: sets root, build and updater (the release build when
# BUILD_DIR is empty), checks that the updater and every tool are there, makes the work
# folder $work (removed at exit with the server), and points TLS at the test CA, $ca, with
# every proxy variable unset.
bench_init() {
  local name=$1 build_dir=$2
  shift 2
  root="$bench_root"
  build="$(cd "${build_dir:-$root/build/release}" && pwd)"
  updater="$build/tarnwick-updater"
  [ -x "$updater" ] || { echo "build the release preset first: $updater is missing" >&2; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }
  done
  work="$(mktemp -d "/tmp/tarnwick-bench-$name.XXXXXX")"
  server_pid=""
  trap bench_cleanup EXIT
  ca="$work/certs/ca.pem"
  export SSL_CERT_FILE="$ca"
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
}

bench_cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# start_nginx FOLDER: serves FOLDER under /tarnwick/files/; sets $port and points the
# updater at it.
start_nginx() {
  rm -f "$work/port"
  python3 "$root/tests/support/nginx.py" --root "$1" --certs "$work/certs" \
    --port-file "$work/port" >/dev/null &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "nginx did not start" >&2; exit 1; }
  port=$(cat "$work/port")
  export TARNWICK_UPDATE_HOST="localhost:$port"
}

stop_nginx() {
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
}

# peak_kib COMMAND: the peak resident memory of one run of COMMAND (KiB) in the current folder.
peak_kib() {
  { /usr/bin/time -f %M bash -c "exec $1" >/dev/null; } 2>&1 | tail -1
}
