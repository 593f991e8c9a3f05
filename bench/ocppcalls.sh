#!/usr/bin/env bash
# Calls per second Vantrel answers to a strict OCPP 1.6 central system on loopback, one at a time
# (GetConfiguration of one key, TriggerMessage Heartbeat), beside a charge point of the same
# library, and Vantrel's resident memory idle and after the load.
#   bench/ocppcalls.sh [count]
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
vt_install_deps
vt_install_centralsystem
build=${VT_BUILD_DIR:-$VT_TOP/build}
cmake -S "$VT_TOP" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target Vantrel vt-sim-sysmanager >/dev/null
count=${1:-2000}
port=${VT_BENCH_OCPP_PORT:-9321}

work=$(mktemp -d)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

root=$work/root
mkdir -p "$root/mnt/data/etc/db" "$root/var/tmp" "$root/var/volatile" "$root/tmp"
cat >"$root/mnt/data/etc/vantrel.ini" <<INI
[General]
protocol=OCPP16J
endpoint=ws://127.0.0.1:$port/
chargeboxidentity=CP-1
[ocpp]
TimeSource=ntp
WebSocketPingInterval=0
INI
printf '[outlet]\nsize=0\n' >"$root/mnt/data/etc/platform.ini"
printf 'serialno=00:11:22:33:44:55\nhw_rev=B\n' >"$root/var/tmp/platform.conf"

"$VT_TOP/sim/devbus.sh" "$work/bus" >"$work/address" 2>"$work/bus.log" &
pids+=($!)
for _ in $(seq 50); do
    [ -s "$work/address" ] && break
    sleep 0.1
done
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/address")
export DBUS_SYSTEM_BUS_ADDRESS VT_ROOT=$root
"$build/bin/vt-sim-sysmanager" 2>"$work/sysmanager.log" &
pids+=($!)
sleep 0.3
# VT_BENCH_WRAP runs it under a profiler, e.g. "valgrind --tool=callgrind". On Qt's own event
# dispatcher, as its unit runs it; VT_BENCH_GLIB=1 runs it on GLib's.
dispatcher=(QT_NO_GLIB=1)
[ "${VT_BENCH_GLIB:-0}" = 1 ] && dispatcher=()
env "${dispatcher[@]}" QT_LOGGING_RULES='*.debug=false;*.info=false' ${VT_BENCH_WRAP:-} "$build/bin/Vantrel" 2>"$work/vantrel.log" &
vantrel=$!
pids+=($vantrel)
NODE_PATH="$VT_TOP/tests/centralsystem/node_modules" \
    node "$VT_TOP/bench/ocppcalls.js" --port "$port" --pid "$vantrel" --count "$count"
