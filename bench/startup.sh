#!/usr/bin/env bash
# Builds and prints Vantrel's start-to-READY time and resident memory beside the floor
# (a bare Qt program that only claims a bus name on the same private bus).
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
vt_build "$build"
"$build/bin/vt-bench-startup" "$@"
