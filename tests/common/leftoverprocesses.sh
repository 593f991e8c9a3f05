#!/usr/bin/env bash
# Lists processes that tests of the build <dir> started and left running, and fails if there
# are any. Such a process carries VT_TEST_BUILD=<dir> in its environment (ctest sets it for
# every test, and children inherit it) or runs a program from <dir>/tests; nothing else is
# looked at, so the machine's own services never show. It ends nothing.
set -uo pipefail
build=${1:?usage: leftoverprocesses.sh <build dir>}
marker="VT_TEST_BUILD=$build"

leftovers() {
    local file pid cmd test
    {
        grep -lsxzF -- "$marker" /proc/[0-9]*/environ
        grep -lsz -- "^$build/tests/" /proc/[0-9]*/cmdline
    } | sed -E 's|^/proc/([0-9]+)/.*|\1|' | sort -un | while read -r pid; do
        cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
        # This check itself, started by hand from a test's environment.
        [[ -z $cmd || $cmd == *leftoverprocesses.sh* ]] && continue
        test=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^VT_TEST_NAME=//p')
        echo "$pid ${test:-?}: $cmd"
    done
}

# A process ended by the signal of its parent's death may take a moment to go.
for _ in $(seq 50); do
    found=$(leftovers)
    [ -z "$found" ] && exit 0
    sleep 0.2
done
echo "processes started by tests are still running (pid test: command):"
echo "$found"
exit 1
