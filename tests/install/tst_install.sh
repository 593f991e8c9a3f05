#!/usr/bin/env bash
# Installs the station with DESTDIR into a staging folder, as a package would, and checks what
# a station gets: the programs, units, bus policies, users, folders and settings; that systemd
# accepts the units; and that the installed programs, on a private bus under the installed
# policies (their users mapped to the one running the test), own their bus names.
# usage: tst_install.sh <build folder> <source folder>
set -euo pipefail
build=${1:?usage: tst_install.sh <build> <source>}
top=${2:?usage: tst_install.sh <build> <source>}
work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

stage=$work/stage
DESTDIR=$stage cmake --install "$build" >"$work/install.log"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
usr=$stage$prefix
# GNUInstallDirs: /etc for the prefix /usr, below the prefix otherwise.
sysconf=$stage$prefix/etc
[ "$prefix" = /usr ] && sysconf=$stage/etc

# The tree.
for program in Vantrel Portvane Kestrand Flarion Ostrel; do
    [ -x "$usr/bin/$program" ] || fail "program $program not installed"
done
units=$usr/lib/systemd/system
for unit in vantrel portvane kestrand flarion; do
    [ -f "$units/$unit.service" ] || fail "unit $unit.service not installed"
done
policies=$usr/share/dbus-1/system.d
for policy in com.halvern.stationcore com.orvex.slavecontroller com.orvex.webbackend \
    com.halvern.ledmanager; do
    [ -f "$policies/$policy.conf" ] || fail "bus policy $policy.conf not installed"
done
sysusers=$usr/lib/sysusers.d/vantrel-station.conf
tmpfiles=$usr/lib/tmpfiles.d/vantrel-station.conf
[ -f "$sysusers" ] || fail "sysusers.d entry not installed"
[ -f "$tmpfiles" ] || fail "tmpfiles.d entry not installed"
[ -f "$sysconf/kestrand/config.json" ] || fail "Kestrand's config.json not installed"
python3 -m json.tool "$sysconf/kestrand/config.json" >/dev/null || fail "config.json does not parse"
for example in etc/vantrel.ini etc/platform.ini var/tmp/platform.conf; do
    [ -f "$usr/share/doc/vantrel-station/examples/$example" ] || fail "example $example not installed"
done
# Nothing of the tests, stand-ins or benchmarks.
extra=$(find "$stage" -name 'vt-sim-*' -o -name 'tst_*' -o -name 'vt-bench-*' -o -name simctl)
[ -z "$extra" ] || fail "test programs installed: $extra"

# The users and groups, made by systemd-sysusers in a root of their own.
users=$work/users
mkdir -p "$users/etc"
systemd-sysusers --root="$users" "$sysusers" || fail "systemd-sysusers refuses the entry"
for user in vantrel portvane kestrand flarion; do
    grep -q "^$user:" "$users/etc/passwd" || fail "user $user not made"
done
for group in configfiles updater gpio spi leds; do
    grep -q "^$group:" "$users/etc/group" || fail "group $group not made"
done
# Every group a unit asks for exists on a Debian system or is made here.
for group in $(sed -n 's/^SupplementaryGroups=//p' "$units"/*.service | tr ' ' '\n' | sort -u); do
    grep -q "^$group:" "$users/etc/group" || getent group "$group" >/dev/null ||
        fail "group $group of a unit is made by nothing"
done

# The folders and modes, made by systemd-tmpfiles in a root of their own with those users.
expect_mode() { # expect_mode <tmpfiles type> <path> <mode> <user> <group>
    grep -Eq "^$1 $2 $3 $4 $5( |$)" "$tmpfiles" || fail "tmpfiles: $2 is not $1 $3 $4:$5"
}
expect_mode d /mnt/data/etc 2770 vantrel configfiles
expect_mode d /mnt/data/etc/db 0700 vantrel vantrel
expect_mode d /mnt/data/var/db 0700 vantrel vantrel
expect_mode d /mnt/data/sw 2770 vantrel configfiles
expect_mode z /mnt/data/etc/writeonly.ini 0660 vantrel configfiles
expect_mode z /mnt/data/etc/profiles.json 0770 vantrel configfiles
expect_mode z /mnt/data/etc/vantrel.ini 0660 vantrel configfiles
if [ "$(id -u)" = 0 ]; then
    tree=$work/tree
    mkdir -p "$tree/etc" "$tree/mnt/data/etc"
    cp "$users/etc/passwd" "$users/etc/group" "$tree/etc/"
    # As an older version left it: the station controller's, readable by everyone.
    printf '[General]\n' >"$tree/mnt/data/etc/writeonly.ini"
    chmod 0644 "$tree/mnt/data/etc/writeonly.ini"
    vantrel=$(awk -F: '$1 == "vantrel" { print $3 }' "$users/etc/passwd")
    configfiles=$(awk -F: '$1 == "configfiles" { print $3 }' "$users/etc/group")
    chown "$vantrel:$vantrel" "$tree/mnt/data/etc" "$tree/mnt/data/etc/writeonly.ini"
    systemd-tmpfiles --root="$tree" --create "$tmpfiles" || fail "systemd-tmpfiles refuses the entry"
    # The root's own users, by number.
    [ "$(stat -c %a:%u:%g "$tree/mnt/data/etc")" = "2770:$vantrel:$configfiles" ] ||
        fail "/mnt/data/etc not made 2770 vantrel:configfiles"
    [ "$(stat -c %a:%u:%g "$tree/mnt/data/etc/writeonly.ini")" = "660:$vantrel:$configfiles" ] ||
        fail "writeonly.ini not brought to 0660 vantrel:configfiles"
    [ -d "$tree/mnt/data/etc/db" ] || fail "database folder not made"
fi

# systemd accepts the units with the installed programs: in a root of their own that holds the
# system's own units (the targets and dbus.service they name), the staged units and programs.
vroot=$work/vroot
mkdir -p "$vroot/usr/lib/systemd/system" "$vroot/usr/bin"
for dir in /lib/systemd/system /usr/lib/systemd/system; do
    [ -d "$dir" ] && cp -n "$dir"/* "$vroot/usr/lib/systemd/system/" 2>/dev/null || true
done
cp "$units"/*.service "$vroot/usr/lib/systemd/system/"
cp "$usr"/bin/* "$vroot/usr/bin/"
verified=()
for unit in vantrel portvane kestrand flarion; do
    verified+=("$vroot/usr/lib/systemd/system/$unit.service")
done
if ! systemd-analyze verify --root="$vroot" "${verified[@]}" >"$work/verify.log" 2>&1; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify fails"
elif grep -q . "$work/verify.log"; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify warns about the units"
fi

# The installed programs on a private bus under the installed policies.
bus=$work/bus
mkdir -p "$bus"
"$top/sim/devbus.sh" "$bus" "$policies" >"$bus/address" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$bus/address" ] && break
    sleep 0.05
done
address=$(head -n 1 "$bus/address")
[ -n "$address" ] || { fail "private bus did not start"; exit 1; }

root=$work/root
mkdir -p "$root/mnt/data/etc/db" "$root/var/tmp" "$root/var/volatile" "$root/tmp" "$root/etc/kestrand"
cp "$usr/share/doc/vantrel-station/examples/etc/"* "$root/mnt/data/etc/"
cp "$usr/share/doc/vantrel-station/examples/var/tmp/platform.conf" "$root/var/tmp/"
"$top/sim/leds/ledtree.sh" "$root" belcor
# The installed web settings on loopback, plain HTTP on a port of its own.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e 's/"192.168.7.2"/"127.0.0.1"/' -e "s/\"8080\"/\"$port\"/" -e 's/"https": true/"https": false/' \
    "$sysconf/kestrand/config.json" >"$root/etc/kestrand/config.json"
export DBUS_SYSTEM_BUS_ADDRESS=$address VT_ROOT=$root QT_FORCE_STDERR_LOGGING=1
unset NOTIFY_SOCKET
"$usr/bin/Flarion" 2>"$work/flarion.log" &
pids+=($!)
"$usr/bin/Portvane" 2>"$work/portvane.log" &
pids+=($!)
"$usr/bin/Vantrel" 2>"$work/vantrel.log" &
pids+=($!)
(cd "$root/etc/kestrand" && exec "$usr/bin/Kestrand" --config "$root/etc/kestrand/config.json") \
    >"$work/kestrand.log" 2>&1 &
pids+=($!)

owned() {
    busctl --address="$address" status "$1" >/dev/null 2>&1
}
for name in com.halvern.ledmanager com.orvex.slavecontroller com.halvern.stationcore \
    com.orvex.webbackend; do
    for _ in $(seq 300); do
        owned "$name" && break
        sleep 0.05
    done
    owned "$name" || fail "$name not owned by the installed program"
done
# The Debian package: built by CPack in a folder of its own, its dependencies taken from the
# libraries the programs link, all of them to be had on this machine.
if command -v dpkg-shlibdeps >/dev/null && command -v apt-get >/dev/null; then
    if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
        deb=$(ls "$work/package"/vantrel-station_*.deb)
        depends=$(dpkg-deb -f "$deb" Depends)
        for needed in libqt6core6 libqt6dbus6 libmodbus5 libsystemd0 libqt6sql6-sqlite dbus; do
            [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
        done
        [ -n "$(dpkg-deb -f "$deb" Conffiles 2>/dev/null)$(dpkg-deb -I "$deb" conffiles)" ] ||
            fail "config.json is no conffile"
        apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt cannot resolve the package's dependencies"; }
    else
        cat "$work/cpack.log" >&2
        fail "cpack -G DEB fails"
    fi
fi

if [ "$failures" != 0 ]; then
    for log in flarion portvane vantrel kestrand; do
        echo "--- $log" >&2
        tail -n 20 "$work/$log.log" >&2
    done
    exit 1
fi
echo "installed tree, units and bus names: ok"
