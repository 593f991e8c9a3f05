#!/usr/bin/env bash
# Builds and prints, for the five programs beside the floor (a bare Qt program that only claims a
# bus name), start-up time, resident, proportional and private memory, libraries mapped, and
# threads, sockets and wake-ups at idle: the median of 11 starts on a private bus with the
# platform's stand-ins and the example settings.
# READY is taken when the notification socket wakes the bench; beside it the socket's own
# receive time of the datagram, and at the end the largest gap between the two.
#   bench/startup.sh [runs] [--programs <build>/bin] [--breakdown] [--blocking]
# --programs measures another build's programs (before and after a change) against this floor;
# --breakdown adds each program's resident memory by mapping; --blocking reads READY in a
# blocking read of the socket in place of the event loop.
set -euo pipefail
VT_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$VT_TOP/scripts/deps.sh"
vt_install_deps
build=${VT_BUILD_DIR:-$VT_TOP/build}
vt_build "$build"
"$build/bin/vt-bench-startup" "$@"
