#!/usr/bin/env bash
# Builds and prints the CPU time Portvane uses over a stretch of time (seconds, default 60)
# with two outlets on the control-unit simulator, then that of a Modbus channel alone.
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
vt_build "$build"
"$build/bin/vt-bench-portvanecpu" "${1:-60}"
