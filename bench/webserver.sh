#!/usr/bin/env bash
# Requests per second of the web server frame beside nginx serving the same bytes with the same
# certificate over HTTPS: a static file of the web interface and the status endpoint isalive
# (level USER, a session cookie on every request; nginx serves a file of the same answer), with
# wrk at 16, 64 and 256 connections. The two servers are measured in turns of a few seconds, so
# that other load on the machine falls on both alike.
#   bench/webserver.sh [seconds per turn] [turns]
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
VT_PACKAGES+=(wrk nginx openssl)
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
cmake -S "$VT_TOP" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vt-bench-webserver >/dev/null
seconds=${1:-3}
turns=${2:-3}

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=localhost -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$work/www/api/status" "$work/www/assets"
printf '{"status":"OK","securityStatus":"OK"}' >"$work/www/api/status/isalive"
# A script of the size the web interface's own have.
head -c 12000 /dev/urandom | base64 -w 100 >"$work/www/assets/app.js"
chmod -R a+rX "$work"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    default_type application/json;
    types { application/javascript js; }
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server {
        listen 127.0.0.1:18543 ssl;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx.conf" &
pids+=($!)
"$build/bin/vt-bench-webserver" 18643 "$work/www" "$work/cert.pem" "$work/key.pem" \
    >"$work/cookie" &
pids+=($!)
for _ in $(seq 50); do
    grep -q '^session=' "$work/cookie" && break
    sleep 0.1
done
cookie=$(grep -m 1 '^session=' "$work/cookie")

rps() { # rps <connections> <url> [cookie]: requests/s, errors reported on stderr
    local out
    out=$(wrk -t 4 -c "$1" -d "${seconds}s" -H "Cookie: ${3:-none=1}" "$2")
    if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
        echo "$2 at $1 connections:" >&2
        grep -E 'Non-2xx|Socket errors' <<<"$out" >&2
    fi
    awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %5s %12s %12s %7s\n' target conns 'Kestrand/s' 'nginx/s' ratio
for target in static isalive; do
    if [ $target = static ]; then path=/assets/app.js; else path=/api/status/isalive; fi
    for conns in 16 64 256; do
        ours=0
        theirs=0
        for _ in $(seq "$turns"); do
            ours=$(awk -v a="$ours" -v b="$(rps "$conns" "https://127.0.0.1:18643$path" "$cookie")" \
                'BEGIN {print a + b}')
            theirs=$(awk -v a="$theirs" -v b="$(rps "$conns" "https://127.0.0.1:18543$path")" \
                'BEGIN {print a + b}')
        done
        awk -v t=$target -v c="$conns" -v a="$ours" -v b="$theirs" -v n="$turns" \
            'BEGIN {printf "%-8s %5d %12.0f %12.0f %7.2f\n", t, c, a / n, b / n, a / b}'
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
