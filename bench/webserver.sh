#!/usr/bin/env bash
# Requests per second of the web server frame beside nginx serving the same bytes with the same
# certificate over HTTPS: a static file of the web interface and the status endpoint isalive
# (level USER, a session cookie on every request; nginx serves a file of the same answer), with
# wrk at 16, 64 and 256 connections; then getoutletstates and energy/outlets of the whole API on
# the real Vantrel and the outlet daemon's stand-in on a private bus, beside nginx serving their
# answers' bytes.
# The servers are measured in turns of a few seconds, so that other load on the machine falls on
# all alike. The last column counts the answers of ours that were not 2xx, and socket errors.
# With VT_BENCH_BASELINE naming the build folder of an earlier tree, its servers are measured in
# the same turns and their ratio to nginx printed beside ours.
#   bench/webserver.sh [seconds per turn] [turns]
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
VT_PACKAGES+=(wrk nginx openssl)
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
cmake -S "$VT_TOP" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j 6 --target vt-bench-webserver vt-bench-webstation >/dev/null
seconds=${1:-3}
turns=${2:-3}
baseline=${VT_BENCH_BASELINE:-}
if [ -n "$baseline" ]; then
    cmake --build "$baseline" -j 6 --target vt-bench-webserver vt-bench-webstation >/dev/null
fi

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
mkdir -p "$work/www/api/status" "$work/www/api/energy" "$work/www/assets"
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
startServers() { # startServers <build> <frame port> <name>: the frame and the station
    "$1/bin/vt-bench-webserver" "$2" "$work/www" "$work/cert.pem" "$work/key.pem" \
        >"$work/$3.cookie" &
    pids+=($!)
    for _ in $(seq 50); do
        grep -q '^session=' "$work/$3.cookie" && break
        sleep 0.1
    done
    mkdir -p "$work/$3.station"
    "$1/bin/vt-bench-webstation" "$work/$3.station" >"$work/$3.station.out" \
        2>"$work/$3.station.err" &
    pids+=($!)
    for _ in $(seq 300); do
        grep -q '^session=' "$work/$3.station.out" && break
        sleep 0.1
    done
    if ! grep -q '^session=' "$work/$3.station.out"; then
        cat "$work/$3.station.err" >&2
        exit 1
    fi
}
startServers "$build" 18643 ours
cookie=$(grep -m 1 '^session=' "$work/ours.cookie")
stationPort=$(awk -F= '/^port=/ {print $2}' "$work/ours.station.out")
stationCookie=$(grep -m 1 '^session=' "$work/ours.station.out")
if [ -n "$baseline" ]; then
    startServers "$baseline" 18743 base
    baseCookie=$(grep -m 1 '^session=' "$work/base.cookie")
    basePort=$(awk -F= '/^port=/ {print $2}' "$work/base.station.out")
    baseStationCookie=$(grep -m 1 '^session=' "$work/base.station.out")
fi
curl -sk -b "$stationCookie" "https://127.0.0.1:$stationPort/api/status/getoutletstates" \
    >"$work/www/api/status/getoutletstates"
echo "getoutletstates answers: $(cat "$work/www/api/status/getoutletstates")"
curl -sk -b "$stationCookie" "https://127.0.0.1:$stationPort/api/energy/outlets" \
    >"$work/www/api/energy/outlets"
echo "energy/outlets answers $(wc -c <"$work/www/api/energy/outlets") bytes"

rps() { # rps <connections> <url> [cookie]: "requests/s bad", bad = non-2xx answers + socket errors
    local out
    out=$(wrk -t 4 -c "$1" -d "${seconds}s" -H "Cookie: ${3:-none=1}" "$2")
    if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
        echo "$2 at $1 connections:" >&2
        grep -E 'Non-2xx|Socket errors' <<<"$out" >&2
    fi
    awk '/^Requests\/sec:/ {r = $2}
         /Non-2xx/ {b += $NF}
         /Socket errors/ {for (i = 3; i <= NF; i++) {gsub(",", "", $i); if ($i ~ /^[0-9]+$/) b += $i}}
         END {print r, b + 0}' <<<"$out"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "$baseline" ]; then
    printf '%-8s %5s %12s %12s %7s %5s %12s %7s\n' target conns 'Kestrand/s' 'nginx/s' ratio bad \
        'baseline/s' ratio
else
    printf '%-8s %5s %12s %12s %7s %5s\n' target conns 'Kestrand/s' 'nginx/s' ratio bad
fi
for target in static isalive outlets energy; do
    case $target in
    static) frame=1 path=/assets/app.js ;;
    isalive) frame=1 path=/api/status/isalive ;;
    outlets) frame=0 path=/api/status/getoutletstates ;;
    energy) frame=0 path=/api/energy/outlets ;;
    esac
    if [ $frame = 1 ]; then
        ours_url=https://127.0.0.1:18643$path ours_cookie=$cookie
        base_url=https://127.0.0.1:18743$path base_cookie=${baseCookie:-}
    else
        ours_url=https://127.0.0.1:$stationPort$path ours_cookie=$stationCookie
        base_url=https://127.0.0.1:${basePort:-0}$path base_cookie=${baseStationCookie:-}
    fi
    for conns in 16 64 256; do
        ours=0
        theirs=0
        base=0
        bad=0
        for _ in $(seq "$turns"); do
            read -r r b <<<"$(rps "$conns" "$ours_url" "$ours_cookie")"
            ours=$(awk -v a="$ours" -v b="$r" 'BEGIN {print a + b}')
            bad=$((bad + b))
            read -r r b <<<"$(rps "$conns" "https://127.0.0.1:18543$path")"
            theirs=$(awk -v a="$theirs" -v b="$r" 'BEGIN {print a + b}')
            if [ -n "$baseline" ]; then
                read -r r b <<<"$(rps "$conns" "$base_url" "$base_cookie")"
                base=$(awk -v a="$base" -v b="$r" 'BEGIN {print a + b}')
            fi
        done
        if [ -n "$baseline" ]; then
            awk -v t=$target -v c="$conns" -v a="$ours" -v b="$theirs" -v n="$turns" -v x="$bad" \
                -v z="$base" 'BEGIN {printf "%-8s %5d %12.0f %12.0f %7.2f %5d %12.0f %7.2f\n",
                    t, c, a / n, b / n, a / b, x, z / n, z / b}'
        else
            awk -v t=$target -v c="$conns" -v a="$ours" -v b="$theirs" -v n="$turns" -v x="$bad" \
                'BEGIN {printf "%-8s %5d %12.0f %12.0f %7.2f %5d\n", t, c, a / n, b / n, a / b, x}'
        fi
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
