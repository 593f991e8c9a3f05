#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of the web server frame on its status endpoint
# (level USER, a session cookie on every request) beside nginx serving a file of the same answer,
# over HTTP and HTTPS: wrk, 64 connections, 10 s.
#   bench/webserver.sh [seconds]
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
VT_PACKAGES+=(wrk nginx openssl)
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
cmake -S "$VT_TOP" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target vt-bench-webserver >/dev/null
seconds=${1:-10}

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
mkdir -p "$work/www/api/status"
printf '{"status":"OK","securityStatus":"OK"}' >"$work/www/api/status/status"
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
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server { listen 127.0.0.1:18180; root $work/www; }
    server {
        listen 127.0.0.1:18543 ssl;
        ssl_certificate $work/cert.pem;
        ssl_certificate_key $work/key.pem;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx.conf" &
pids+=($!)
"$build/bin/vt-bench-webserver" 18280 >"$work/http.cookie" &
pids+=($!)
"$build/bin/vt-bench-webserver" 18643 "$work/cert.pem" "$work/key.pem" >"$work/https.cookie" &
pids+=($!)
sleep 1

measure() { # measure <url> [cookie]: "<requests/s> <p99 ms>"
    local out rps p99
    out=$(wrk -t 4 -c 64 -d "${seconds}s" --latency -H "Cookie: ${2:-none=1}" "$1")
    if grep -q 'Non-2xx' <<<"$out"; then
        echo "$1 answered errors:" >&2
        grep 'Non-2xx' <<<"$out" >&2
    fi
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' <<<"$out")
    echo "$rps $p99"
}

path=/api/status/status
printf '%-6s %-8s %12s %10s\n' proto server 'requests/s' 'p99 ms'
for proto in http https; do
    if [ $proto = http ]; then ours=18280 theirs=18180; else ours=18643 theirs=18543; fi
    read -r our_rps our_p99 < <(measure "$proto://127.0.0.1:$ours$path" "$(head -n 1 "$work/$proto.cookie")")
    read -r ng_rps ng_p99 < <(measure "$proto://127.0.0.1:$theirs$path")
    printf '%-6s %-8s %12.0f %10.2f\n' $proto Kestrand "$our_rps" "$our_p99"
    printf '%-6s %-8s %12.0f %10.2f\n' $proto nginx "$ng_rps" "$ng_p99"
    awk -v a="$our_rps" -v b="$ng_rps" -v p="$proto" 'BEGIN {printf "%-6s ratio    %12.2f\n", p, a / b}'
done
