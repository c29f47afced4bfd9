#!/usr/bin/env bash
# The HTTP client alone against curl, fetching the same 32 MiB file from nginx over HTTPS and
# HTTP/2 on loopback in the same run: (a) 16 times one after another, (b) 24 times with 3 at
# a time. Prints the best of three wall times, the ratios and the client's peak memory.
#   bench/http_get.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
client="$build/http_get"
[ -x "$client" ] || { echo "build the release preset first: $client is missing" >&2; exit 1; }

work="$(mktemp -d /tmp/tarnwick-bench-http.XXXXXX)"
chmod 755 "$work"  # nginx's workers read the files as an unprivileged user
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/files/tarnwick/files"
head -c $((32 << 20)) /dev/urandom >"$work/files/tarnwick/files/big.pak"
chmod -R a+rX "$work/files"
python3 -c "import sys; sys.path.insert(0, '$root/tests/support'); from certs import make_certs; make_certs('$work/certs')"
port=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")

cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl http2;
    server_name localhost;
    ssl_certificate $work/certs/server.pem;
    ssl_certificate_key $work/certs/server.key;
    root $work/files;
  }
}
EOF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
url="https://localhost:$port/tarnwick/files/big.pak"
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$work/certs/ca.pem" "$url" && break
  sleep 0.1
done
export SSL_CERT_FILE="$work/certs/ca.pem"

best_of() {  # runs "$@" 3 times, prints the best wall time in seconds
  python3 - "$@" <<'PY'
import subprocess, sys, time
best = None
for _ in range(3):
    t0 = time.monotonic()
    subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
    t = time.monotonic() - t0
    best = t if best is None or t < best else best
print(f"{best:.3f}")
PY
}

urls() { for _ in $(seq "$1"); do printf '%s\n' "-o" "/dev/null" "$url"; done; }

mapfile -t seq_args < <(urls 16)
mapfile -t par_args < <(urls 24)
ours_a=$(best_of "$client" "$url" 16 1)
curl_a=$(best_of curl -s --http2 --cacert "$SSL_CERT_FILE" "${seq_args[@]}")
ours_b=$(best_of "$client" "$url" 24 3)
curl_b=$(best_of curl -s --http2 --cacert "$SSL_CERT_FILE" --parallel --parallel-max 3 "${par_args[@]}")
peak=$(/usr/bin/time -f %M "$client" "$url" 24 3 2>&1 >/dev/null | tail -1)

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo "(a) 16 x 32 MiB one at a time: client ${ours_a}s, curl ${curl_a}s, ratio $(ratio "$ours_a" "$curl_a")x"
echo "(b) 24 x 32 MiB three at a time: client ${ours_b}s, curl ${curl_b}s, ratio $(ratio "$ours_b" "$curl_b")x"
echo "peak memory of (b): $((peak / 1024)) MiB"
