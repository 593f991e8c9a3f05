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
# Commands as on a system where systemd runs (a /run of their own), with the users and groups of
# VT_NAMES_ROOT by name where it is set (as ACLs are read).
in_namespace() { # in_namespace <command...>: with a /run where systemd runs, names of VT_NAMES_ROOT
    unshare -m sh -c 'mount -t tmpfs none /run && mkdir -p /run/systemd/system /run/udev &&
        if [ -n "${VT_NAMES_ROOT:-}" ]; then
            mount --bind "$VT_NAMES_ROOT/etc/passwd" /etc/passwd &&
                mount --bind "$VT_NAMES_ROOT/etc/group" /etc/group
        fi && exec "$@"' sh "$@"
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
expect_mode d /mnt/data/etc 2770 root configfiles
expect_mode d /mnt/data/etc/db 0700 vantrel vantrel
expect_mode d /mnt/data/var/db 0700 vantrel vantrel
expect_mode d /mnt/data/sw 2770 vantrel configfiles
# Both daemons write these: no owner to restore.
for shared in profiles.json vantrel.ini platform.ini kirnet.ini; do
    expect_mode z "/mnt/data/etc/$shared" 0660 - configfiles
done
expect_mode d /mnt/data/secrets 2770 root configfiles
expect_mode z /mnt/data/secrets/writeonly.ini 0660 - configfiles
expect_mode d /mnt/data/kestrand 0700 kestrand kestrand
expect_mode z /mnt/data/kestrand/zadevivezava.auth 0600 kestrand configfiles
if [ "$(id -u)" = 0 ]; then
    tree=$work/tree
    mkdir -p "$tree/etc" "$tree/mnt/data/etc"
    cp "$users/etc/passwd" "$users/etc/group" "$tree/etc/"
    # As an older version left it: the station controller's, readable by everyone.
    mkdir -p "$tree/mnt/data/secrets"
    printf '[General]\n' >"$tree/mnt/data/secrets/writeonly.ini"
    chmod 0644 "$tree/mnt/data/secrets/writeonly.ini"
    vantrel=$(awk -F: '$1 == "vantrel" { print $3 }' "$users/etc/passwd")
    configfiles=$(awk -F: '$1 == "configfiles" { print $3 }' "$users/etc/group")
    chown "$vantrel:$vantrel" "$tree/mnt/data/etc" "$tree/mnt/data/secrets/writeonly.ini"
    VT_NAMES_ROOT=$tree in_namespace systemd-tmpfiles --root="$tree" --create "$tmpfiles" ||
        fail "systemd-tmpfiles refuses the entry"
    # The root's own users, by number.
    [ "$(stat -c %a:%u:%g "$tree/mnt/data/etc")" = "2770:0:$configfiles" ] ||
        fail "/mnt/data/etc not made 2770 root:configfiles"
    [ "$(stat -L -c %a:%u:%g "$tree/mnt/data/etc/writeonly.ini")" = "660:$vantrel:$configfiles" ] ||
        fail "writeonly.ini not brought to 0660 vantrel:configfiles"
    [ "$(readlink "$tree/mnt/data/etc/writeonly.ini")" = ../secrets/writeonly.ini ] ||
        fail "writeonly.ini is not linked from the settings folder"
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

# A private bus in <folder> under the policies of the folders given; its address in
# <folder>/address.
start_bus() { # start_bus <folder> <policy folder>...
    local folder=$1
    shift
    mkdir -p "$folder"
    # Open to every user, as the system bus's socket is.
    (umask 0 && exec "$top/sim/devbus.sh" "$folder" "$@" >"$folder/address") &
    pids+=($!)
    for _ in $(seq 100); do
        [ -s "$folder/address" ] && break
        sleep 0.05
    done
    [ -s "$folder/address" ] || { fail "private bus did not start"; exit 1; }
}

# The installed policies in <folder>, their users replaced as the sed expressions say, and
# every user may connect, as on the system bus.
policies_as() { # policies_as <folder> <sed arguments...>
    local folder=$1 policy
    shift
    mkdir -p "$folder"
    for policy in "$policies"/*.conf; do
        sed "$@" "$policy" >"$folder/$(basename "$policy")"
    done
    cat >"$folder/connect.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <allow user="*"/>
  </policy>
</busconfig>
CONF
}

# The installed programs on a private bus under the installed policies.
bus=$work/bus
start_bus "$bus" "$policies"
address=$(head -n 1 "$bus/address")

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
# Settings copied from the examples as the README installs them: the station is its serial number
# to a central system, and keeps that name in its settings.
identity=$(busctl --address="$address" call com.halvern.stationcore /ConfigurationManager \
    com.halvern.stationcore.ConfigurationManager valueString s chargeboxidentity 2>&1 || true)
serial=$(sed -n 's/^serialno=//p' "$root/var/tmp/platform.conf")
[ "$identity" = "s \"$serial\"" ] || fail "the installed station is not its serial number $serial: $identity"
for _ in $(seq 100); do
    grep -qx "chargeboxidentity=$serial" "$root/mnt/data/etc/vantrel.ini" && break
    sleep 0.05
done
grep -qx "chargeboxidentity=$serial" "$root/mnt/data/etc/vantrel.ini" ||
    fail "the station's identity is not kept in vantrel.ini: $(grep chargeboxidentity "$root/mnt/data/etc/vantrel.ini")"
# The clock as systemd reads the units: Vantrel may set it (CAP_SYS_TIME, the clock's system
# calls, no ProtectClock=, which takes both), every other unit keeps ProtectClock=.
unit_checks() { # unit_checks <unit>: "<check> <set>" lines of systemd's own reading
    systemd-analyze security --offline=yes --json=short "$units/$1.service" 2>/dev/null |
        python3 -c 'import json, sys; [print(e["name"], e["set"]) for e in json.load(sys.stdin)]'
}
unit_value() { # the last assignment of <key> in the installed <unit>
    sed -n "s/^$2=//p" "$units/$1.service" | tail -n 1
}
for unit in vantrel portvane kestrand flarion; do
    checks=$(unit_checks "$unit")
    if [ "$unit" = vantrel ]; then
        for check in 'SystemCallFilter=~@clock False' 'CapabilityBoundingSet=~CAP_SYS_TIME False' \
            'ProtectClock= False' 'PrivateUsers= False'; do
            grep -qx "$check" <<<"$checks" || fail "vantrel.service does not let it set the clock: $check"
        done
        [[ " $(unit_value vantrel AmbientCapabilities) " == *" CAP_SYS_TIME "* ]] ||
            fail "vantrel.service hands Vantrel, running as $(unit_value vantrel User), no CAP_SYS_TIME"
    else
        for check in 'ProtectClock= True' 'CapabilityBoundingSet=~CAP_SYS_TIME True'; do
            grep -qx "$check" <<<"$checks" || fail "$unit.service may set the clock: $check"
        done
    fi
done

# The installed Vantrel and Flarion as their units run them: an unprivileged user (nobody),
# Vantrel with the capabilities of its unit, Flarion in the group leds, writing LED and PWM
# files as the kernel makes them and the installed udev rule leaves them
# (sysfsudev.py: the kernel's files and events, the rule's chgrp and chmod).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chmod 0755 "$work"
    own=$work/own
    # The two daemons' users as the one they run as here.
    policies_as "$own/policies" -e 's/user="vantrel"/user="nobody"/' -e 's/user="flarion"/user="nobody"/'
    start_bus "$own/bus" "$own/policies" "$top/sim/dbus"
    own_address=$(head -n 1 "$own/bus/address")
    own_bus() { busctl --address="$own_address" "$@"; }
    # A data folder of each daemon's own, as tmpfiles makes it theirs.
    for daemon in vantrel flarion; do
        mkdir -p "$own/$daemon/mnt/data/etc/db" "$own/$daemon/var/tmp" "$own/$daemon/tmp"
        cp "$usr/share/doc/vantrel-station/examples/etc/"* "$own/$daemon/mnt/data/etc/"
        cp "$usr/share/doc/vantrel-station/examples/var/tmp/platform.conf" "$own/$daemon/var/tmp/"
    done
    chown -R nobody "$own/vantrel"
    DBUS_SYSTEM_BUS_ADDRESS=$own_address VT_ROOT=$own/flarion "$build/bin/vt-sim-sysmanager" \
        2>"$work/own-sysmanager.log" &
    pids+=($!)

    # Vantrel: the capabilities named in its unit, set as systemd sets them.
    caps() { # the unit's capability list as setpriv takes it: +sys_time,...
        local cap list=
        for cap in $1; do list+=",+$(tr 'A-Z' 'a-z' <<<"${cap#CAP_}")"; done
        echo "${list#,}"
    }
    ambient=$(caps "$(unit_value vantrel AmbientCapabilities)")
    bounding=$(caps "$(unit_value vantrel CapabilityBoundingSet)")
    DBUS_SYSTEM_BUS_ADDRESS=$own_address VT_ROOT=$own/vantrel QT_FORCE_STDERR_LOGGING=1 \
        setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs \
        --inh-caps="${ambient:--all}" --ambient-caps="${ambient:--all}" \
        --bounding-set="-all${bounding:+,$bounding}" "$usr/bin/Vantrel" 2>"$work/own-vantrel.log" &
    own_vantrel=$!
    pids+=("$own_vantrel")
    for _ in $(seq 300); do
        own_bus status com.halvern.stationcore >/dev/null 2>&1 && break
        sleep 0.05
    done
    if own_bus status com.halvern.stationcore >/dev/null 2>&1; then
        effective=$((16#$(sed -n 's/^CapEff:\s*//p' "/proc/$own_vantrel/status")))
        inherited=$((16#$(sed -n 's/^CapAmb:\s*//p' "/proc/$own_vantrel/status")))
        # CAP_SYS_TIME is capability 25.
        [ $((effective >> 25 & 1)) = 1 ] || fail "Vantrel under its unit cannot set the clock"
        [ "$inherited" = 0 ] || fail "Vantrel passes its capabilities on to what it starts"
    else
        tail -n 20 "$work/own-vantrel.log" >&2
        fail "Vantrel does not start as an unprivileged user with its unit's capabilities"
    fi
    # Flarion alone with the system manager: no station controller to send it states.
    kill "$own_vantrel" 2>/dev/null || true
    wait "$own_vantrel" 2>/dev/null || true

    # Flarion: the status LEDs flash (trigger, then the timer's delays), an outlet lights, the
    # buzzer beeps (the PWM channel it exports).
    leds=$(awk -F: '$1 == "leds" { print $3 }' "$users/etc/group")
    board=user_red,user_green,backend
    for led in rfid-red rfid-green outlet1-red outlet1-green outlet1-blue outlet2-red \
        outlet2-green outlet2-blue; do
        board+=,pca963x:$led
    done
    python3 "$top/tests/install/sysfsudev.py" --root "$own/flarion" --groups "$users/etc/group" \
        --rules "$usr/lib/udev/rules.d/60-vantrel-station.rules" --leds "$board" \
        --ready "$own/sysfs.ready" 2>"$work/own-udev.log" &
    udev=$!
    pids+=("$udev")
    for _ in $(seq 100); do
        [ -e "$own/sysfs.ready" ] || ! kill -0 "$udev" 2>/dev/null && break
        sleep 0.05
    done
    [ -e "$own/sysfs.ready" ] || { cat "$work/own-udev.log" >&2; fail "the udev rule cannot be read"; }
    chmod -R a+rX "$own/flarion/mnt" "$own/flarion/var"
    DBUS_SYSTEM_BUS_ADDRESS=$own_address VT_ROOT=$own/flarion QT_FORCE_STDERR_LOGGING=1 \
        QT_LOGGING_RULES='*.debug=true' VT_FLARION_TIME_SCALE=0.1 \
        setpriv --reuid=nobody --regid=nogroup --groups="$leds" --no-new-privs \
        --inh-caps=-all --bounding-set=-all "$usr/bin/Flarion" 2>"$work/own-flarion.log" &
    pids+=($!)
    for _ in $(seq 300); do
        own_bus status com.halvern.ledmanager >/dev/null 2>&1 && break
        sleep 0.05
    done
    sysmanager() { DBUS_SYSTEM_BUS_ADDRESS=$own_address "$build/bin/simctl" "$@" >/dev/null; }
    sysmanager set /com/orvex/sysmanager/Network/Wifi com.orvex.sysmanager.wifi HotSpotStatus \
        HotSpotEnabled
    sysmanager emit /System com.orvex.Factory FactoryResetStarted
    own_bus call com.halvern.ledmanager /LedManager com.halvern.ledmanager setOutletState ii 1 0
    own_bus call com.halvern.ledmanager /LedManager com.halvern.ledmanager indicateRfid i 2
    sys=$own/flarion/sys/class
    written() { # written <file> <value>: what Flarion wrote arrived
        local _
        for _ in $(seq 100); do
            [ "$(cat "$sys/$1" 2>/dev/null)" = "$2" ] && return 0
            sleep 0.05
        done
        fail "Flarion could not write $2 to $1: $(stat -c '%U:%G %a' "$sys/$1" 2>&1)"
    }
    # The backend LED flashes: the WAN is there, the station controller is not.
    written leds/backend/trigger timer
    written leds/backend/delay_on 200
    written leds/backend/delay_off 3000
    written leds/user_green/delay_on 100
    written leds/user_red/delay_on 100
    written leds/pca963x:outlet1-green/brightness 255
    written pwm/pwmchip0/export 0
    # The long beep: 2100 Hz, half on; enable goes to 1 and back to 0 within 500 ms.
    written pwm/pwmchip0/pwm0/period 476190
    written pwm/pwmchip0/pwm0/duty_cycle 238095
    [ "$(stat -c %g:%A "$sys/pwm/pwmchip0/pwm0/enable")" = "$leds:-rw-rw-r--" ] ||
        fail "the buzzer's enable is not the group leds'"
    if grep -F 'Could not open' "$work/own-flarion.log" >&2; then
        fail "Flarion could not open a file it writes"
    fi
fi

# The maintainer scripts' helpers as stand-ins in <folder> that record their calls in
# $VT_SCRIPT_CALLS; with "real", systemd-tmpfiles and systemd-sysusers are the real ones, into
# the root a script names (--root) and nowhere else.
script_helpers() { # script_helpers <folder> [real]
    local helper real
    mkdir -p "$1"
    for helper in deb-systemd-invoke deb-systemd-helper systemctl systemd-sysusers \
        systemd-tmpfiles udevadm; do
        real=$(command -v "$helper" || true)
        if [ "${2:-}" = real ] && [ -n "$real" ] && [[ $helper == systemd-* ]]; then
            printf '#!/bin/sh\necho "%s $*" >>"$VT_SCRIPT_CALLS"\ncase " $* " in *" --root="*) exec %s "$@" ;; esac\nexit 99\n' \
                "$helper" "$real" >"$1/$helper"
        else
            printf '#!/bin/sh\necho "%s $*" >>"$VT_SCRIPT_CALLS"\n' "$helper" >"$1/$helper"
        fi
        chmod +x "$1/$helper"
    done
    # A system the package was never on.
    echo '[ "$1" != debian-installed ]' >>"$1/deb-systemd-helper"
}
# Runs a maintainer script as dpkg does on a system where systemd runs (in_namespace).
run_script() { # run_script <calls file> <env assignments> <script> <args...>
    local calls=$1 environment=$2
    shift 2
    : >"$calls"
    in_namespace env VT_SCRIPT_CALLS="$calls" $environment sh -e "$@" >"$calls.out" 2>&1
}

# A used station, upgraded: the settings folder as the release before this one left it, the
# settings and the password file put in as the README says, the daemons running as their own
# users, and every settings file written once by Kestrand. The package's postinst, with the real
# systemd-tmpfiles in that root, mends every file's group and mode without crossing an owner and
# restarts the units; both daemons still write each shared file afterwards, and the boot's run of
# systemd-tmpfiles after that refuses nothing.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && unshare -m true 2>/dev/null; then
    chmod 0755 "$work"
    used=$work/used
    mkdir -p "$used/etc/kestrand" "$used/usr/lib/tmpfiles.d" "$used/usr/lib/sysusers.d"
    # The package's users and groups with numbers no user or group of this machine has.
    ids=$(awk -F: '$3 != 0 && $3 < 65534 { print $3 }' "$users/etc/passwd" "$users/etc/group" | sort -un)
    offset=
    for candidate in $(seq 60000 1000 120000); do
        offset=$candidate
        for id in $ids; do
            if getent passwd $((id + candidate)) >/dev/null || getent group $((id + candidate)) >/dev/null; then
                offset=
                break
            fi
        done
        [ -n "$offset" ] && break
    done
    # The bus knows its users by name: the two daemons run as users of this machine that own
    # nothing (Kestrand's the first of those there is).
    vantrel_user=nobody
    kestrand_user=daemon
    getent passwd www-data >/dev/null && kestrand_user=www-data
    awk -F: -v OFS=: -v o="$offset" -v v="$(id -u "$vantrel_user")" -v k="$(id -u "$kestrand_user")" '
        $3 != 0 && $3 < 65534 { $3 += o; $4 += o }
        $1 == "vantrel" { $3 = v }
        $1 == "kestrand" { $3 = k }
        { print }' "$users/etc/passwd" >"$used/etc/passwd"
    awk -F: -v OFS=: -v o="$offset" '$3 != 0 && $3 < 65534 { $3 += o } { print }' \
        "$users/etc/group" >"$used/etc/group"
    id_of() { awk -F: -v n="$2" '$1 == n { print $3 }' "$used/etc/$1"; }
    vantrel=$(id_of passwd vantrel)
    kestrand=$(id_of passwd kestrand)
    configfiles=$(id_of group configfiles)
    cp "$sysusers" "$used/usr/lib/sysusers.d/"
    etc=$used/mnt/data/etc
    # Installed once as the release before this one: its folders and modes, every secret in the
    # settings folder, which it left to vantrel.
    sed -e '/secrets\|\/mnt\/data\/kestrand\|^a+ \|^L /d' "$tmpfiles" >"$used/usr/lib/tmpfiles.d/vantrel-station.conf"
    printf 'z /mnt/data/etc/writeonly.ini 0660 - configfiles -\nz /mnt/data/etc/zadevivezava.auth 0600 kestrand configfiles -\n' \
        >>"$used/usr/lib/tmpfiles.d/vantrel-station.conf"
    systemd-tmpfiles --root="$used" --create vantrel-station.conf || fail "systemd-tmpfiles refuses a fresh root"
    cp "$tmpfiles" "$used/usr/lib/tmpfiles.d/"
    chown "$vantrel" "$etc"
    # The README's install steps.
    examples=$usr/share/doc/vantrel-station/examples
    install -m 0660 -o "$vantrel" -g "$configfiles" "$examples/etc/vantrel.ini" "$examples/etc/platform.ini" "$etc/"
    install -D -m 0644 "$examples/var/tmp/platform.conf" "$used/var/tmp/platform.conf"
    realm=$(sed -n 's/^VT_WEB_AUTH_REALM:STRING=//p' "$build/CMakeCache.txt")
    digest() { printf '%s' "$1:${realm:-vrealm}:$2" | sha512sum | cut -d' ' -f1; }
    printf 'admin, %s, 0, 0, SHA512\n' "$(digest admin Station-pass-1)" |
        install -m 0600 -o "$kestrand" -g "$configfiles" /dev/stdin "$etc/zadevivezava.auth"
    # The platform settings are written through the web over the factory's port only: as
    # Kestrand's writer leaves them there.
    chown "$kestrand" "$etc/platform.ini"
    mkdir -p "$used/tmp" && chmod 1777 "$used/tmp"
    uport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    sed -e 's/"192.168.7.2"/"127.0.0.1"/' -e "s/\"8080\"/\"$uport\"/" -e 's/"https": true/"https": false/' \
        "$sysconf/kestrand/config.json" >"$used/etc/kestrand/config.json"

    policies_as "$work/used-policies" -e "s/user=\"vantrel\"/user=\"$vantrel_user\"/" \
        -e "s/user=\"kestrand\"/user=\"$kestrand_user\"/"
    start_bus "$work/used-bus" "$work/used-policies" "$top/sim/dbus"
    used_address=$(head -n 1 "$work/used-bus/address")
    # The platform's system manager, which a password change reports to.
    mkdir -p "$work/used-sim"
    DBUS_SYSTEM_BUS_ADDRESS=$used_address VT_ROOT=$work/used-sim "$build/bin/vt-sim-sysmanager" \
        2>"$work/used-sysmanager.log" &
    pids+=($!)
    used_bus() { busctl --address="$used_address" "$@"; }
    # As its unit runs it, with its umask and the groups its unit gives it (those the root
    # has), and the station's users and groups by name (the root's files in place of this
    # machine's, in a mount namespace of its own).
    as_daemon() { # as_daemon <user> <command...>
        local uid gid group groups=
        uid=$(id_of passwd "$1")
        gid=$(awk -F: -v n="$1" '$1 == n { print $4 }' "$used/etc/passwd")
        for group in $(sed -n 's/^SupplementaryGroups=//p' "$units/$1.service"); do
            group=$(id_of group "$group")
            [ -n "$group" ] && groups+=${groups:+,}$group
        done
        shift
        umask 0007
        exec unshare -m sh -c 'mount --bind "$0/etc/passwd" /etc/passwd &&
            mount --bind "$0/etc/group" /etc/group && exec "$@"' "$used" \
            setpriv --reuid="$uid" --regid="$gid" --groups="$groups" --no-new-privs \
            --inh-caps=-all --bounding-set=-all "$@"
    }
    used_vantrel=
    start_used_vantrel() {
        as_daemon vantrel env DBUS_SYSTEM_BUS_ADDRESS="$used_address" VT_ROOT="$used" \
            QT_FORCE_STDERR_LOGGING=1 "$usr/bin/Vantrel" 2>>"$work/used-vantrel.log" &
        used_vantrel=$!
        pids+=("$used_vantrel")
        for _ in $(seq 300); do
            used_bus status com.halvern.stationcore >/dev/null 2>&1 && return 0
            sleep 0.05
        done
        fail "used station: Vantrel does not start as its user"
    }
    start_used_vantrel
    jar=$work/used-cookies
    web() { # web <path> <curl arguments...>: the answer's status; its body in $work/web.out
        curl -s -o "$work/web.out" -w '%{http_code}' -b "$jar" -c "$jar" \
            "http://127.0.0.1:$uport/api/$1" "${@:2}" || true
    }
    used_kestrand=
    start_used_kestrand() {
        (cd "$used/etc/kestrand" && as_daemon kestrand env DBUS_SYSTEM_BUS_ADDRESS="$used_address" \
            VT_ROOT="$used" QT_FORCE_STDERR_LOGGING=1 "$usr/bin/Kestrand" \
            --config "$used/etc/kestrand/config.json") >>"$work/used-kestrand.log" 2>&1 &
        used_kestrand=$!
        pids+=("$used_kestrand")
        for _ in $(seq 300); do
            [ "$(web status/isalive)" = 401 ] && return 0
            sleep 0.05
        done
        fail "used station: Kestrand does not start as its user"
    }
    start_used_kestrand
    printf '[site]\ntype=fuse\nrating=32\nparent=site\n' >"$work/tree.ini"
    password=Station-pass-1
    # Each settings file once through Kestrand's own writer: the file is then Kestrand's.
    kestrand_write() { # kestrand_write <file> <api path> <curl arguments...>
        local answer before
        before=$(stat -L -c %i "$etc/$1" 2>/dev/null || true)
        answer=$(web "${@:2}")
        if [ "$answer" != 200 ] || grep -q '"status":"[A-Z ]*\(FAIL\|INCORRECT\)' "$work/web.out" ||
            [ "$(stat -L -c %u:%i "$etc/$1")" = "$kestrand:$before" ] ||
            [ "$(stat -L -c %u "$etc/$1")" != "$kestrand" ]; then
            fail "used station: Kestrand cannot write $1 ($answer $(cat "$work/web.out"); $(stat -L -c '%u:%g %a' "$etc/$1"))"
        fi
    }
    kestrand_writes() { # kestrand_writes <round>
        [ "$(web status/login -d "{\"username\":\"admin\",\"password\":\"$password\"}")" = 200 ] ||
            { fail "used station: no login: $(cat "$work/web.out")"; return 0; }
        kestrand_write vantrel.ini config/update -d "{\"General\":{\"HostName\":\"used-$1\"}}"
        kestrand_write writeonly.ini config/updatewriteonly \
            -d "{\"ocpp\":{\"AuthorizationKey\":{\"changeValue\":true,\"value\":\"00aa00aa00aa00aa00aa00aa00aa00a$1\"}}}"
        kestrand_write profiles.json config/setChargingProfiles --data-binary '[]'
        kestrand_write kirnet.ini kirnet/upload -F "upload=@$work/tree.ini"
        kestrand_write zadevivezava.auth sysutils/updatepassword -d "{\"user\":\"admin\",\"old\":\"$password\",\"new\":\"Station-pass-$1\",\"new_repeat\":\"Station-pass-$1\"}"
        password=Station-pass-$1
    }
    kestrand_writes 2
    # The rule: each shared file in the group configfiles, read and written by it alone; the
    # write-only secrets in a folder of their own, the passwords in Kestrand's, both linked from
    # the settings folder; the folders root's but for Kestrand's.
    rule_kept() { # rule_kept <when>
        local name
        [ "$(stat -c %a:%u:%g "$etc")" = "2770:0:$configfiles" ] ||
            fail "$1: /mnt/data/etc is $(stat -c %a:%u:%g "$etc"), not 2770 root:configfiles"
        [ "$(stat -c %a:%u:%g "$used/mnt/data/secrets")" = "2770:0:$configfiles" ] ||
            fail "$1: /mnt/data/secrets is $(stat -c %a:%u:%g "$used/mnt/data/secrets")"
        [ "$(stat -c %a:%u "$used/mnt/data/kestrand")" = "700:$kestrand" ] ||
            fail "$1: /mnt/data/kestrand is $(stat -c %a:%u "$used/mnt/data/kestrand")"
        for name in vantrel.ini platform.ini kirnet.ini writeonly.ini profiles.json; do
            [ "$(stat -L -c %a:%g "$etc/$name")" = "660:$configfiles" ] ||
                fail "$1: $name is $(stat -L -c %a:%g "$etc/$name"), not 0660 configfiles"
        done
        [ "$(readlink "$etc/writeonly.ini")" = ../secrets/writeonly.ini ] ||
            fail "$1: writeonly.ini is not linked to ../secrets/writeonly.ini"
        [ "$(readlink "$etc/zadevivezava.auth")" = ../kestrand/zadevivezava.auth ] ||
            fail "$1: zadevivezava.auth is not linked to ../kestrand/zadevivezava.auth"
        [ "$(stat -L -c %a:%u:%g "$etc/zadevivezava.auth")" = "600:$kestrand:$configfiles" ] ||
            fail "$1: zadevivezava.auth is $(stat -L -c %a:%u:%g "$etc/zadevivezava.auth")"
    }
    # Who may read and replace what: the daemons that only read settings read the three they
    # use and can neither read the secrets nor replace any file; the web backend reads the
    # secrets and replaces its password file.
    access_kept() { # access_kept <when>
        local user name
        for user in flarion portvane; do
            for name in vantrel.ini platform.ini kirnet.ini; do
                (as_daemon "$user" sh -c 'cat "$1"' sh "$etc/$name") >/dev/null 2>&1 ||
                    fail "$1: $user cannot read $name"
            done
            for name in writeonly.ini zadevivezava.auth; do
                ! (as_daemon "$user" sh -c 'cat "$1"' sh "$etc/$name") >/dev/null 2>&1 ||
                    fail "$1: $user can read $name"
            done
            for name in zadevivezava.auth ../kestrand/zadevivezava.auth vantrel.ini writeonly.ini; do
                # A file of its own, renamed over the target.
                ! (as_daemon "$user" sh -c 'printf "admin, x, 0, 0, SHA512\n" >"$1" && mv -fT "$1" "$2"' sh \
                    "$used/tmp/forged-$user" "$etc/$name") 2>/dev/null ||
                    fail "$1: $user can rename a file over $name"
            done
            ! (as_daemon "$user" sh -c ': >>"$1"' sh "$etc/vantrel.ini") 2>/dev/null ||
                fail "$1: $user can write vantrel.ini"
        done
        (as_daemon kestrand sh -c 'cat "$1"' sh "$etc/writeonly.ini") >/dev/null 2>&1 ||
            fail "$1: kestrand cannot read writeonly.ini"
        (as_daemon vantrel sh -c 'cat "$1"' sh "$etc/writeonly.ini") >/dev/null 2>&1 ||
            fail "$1: vantrel cannot read writeonly.ini"
        (as_daemon kestrand sh -c 'cp -p "$1/zadevivezava.auth" "$1/.copy" && mv "$1/.copy" "$1/zadevivezava.auth"' \
            sh "$used/mnt/data/kestrand") 2>/dev/null || fail "$1: kestrand cannot replace its password file"
    }

    # The upgrade: the postinst of this release with the real systemd-tmpfiles in that root.
    script_helpers "$work/used-helpers" real
    if ! VT_NAMES_ROOT=$used run_script "$work/used-calls" "PATH=$work/used-helpers:$PATH DPKG_ROOT=$used" \
        "$top/dist/debian/postinst" configure 0.1.0; then
        cat "$work/used-calls.out" >&2
        fail "postinst fails the upgrade of a used station"
    fi
    grep -q "^systemd-tmpfiles --root=$used --create vantrel-station.conf" "$work/used-calls" ||
        fail "postinst does not run systemd-tmpfiles on the station's root"
    if grep -q 'unsafe path\|Failed' "$work/used-calls.out"; then
        cat "$work/used-calls.out" >&2
        fail "systemd-tmpfiles refuses a used station's settings"
    fi
    # In another root the host's manager, devices and daemons are left alone.
    if grep '^systemctl\|^udevadm\|^deb-systemd-invoke' "$work/used-calls" >&2; then
        fail "postinst into DPKG_ROOT acts on the running host"
    fi
    rule_kept "after the upgrade"
    access_kept "after the upgrade"
    # The new programs, as the host's own upgrade restarts them.
    kill "$used_vantrel" "$used_kestrand" 2>/dev/null || true
    wait "$used_vantrel" "$used_kestrand" 2>/dev/null || true
    start_used_vantrel
    start_used_kestrand
    # The secrets written before the upgrade are still the daemons'.
    grep -q '^AuthorizationKey=00aa00aa00aa00aa00aa00aa00aa00a2' "$etc/writeonly.ini" ||
        fail "the upgrade lost the write-only settings"

    # Both daemons write each shared file again: Kestrand through its writer, Vantrel through its
    # own where the bus reaches it; both may replace every one of them.
    kestrand_writes 3
    rule_kept "after Kestrand's writes"
    used_bus call com.halvern.stationcore /ConfigurationManager \
        com.halvern.stationcore.ConfigurationManager setParameter ss HostName used-by-vantrel >/dev/null ||
        fail "used station: Vantrel refuses a setting"
    used_bus call com.halvern.stationcore /ConfigurationManager \
        com.halvern.stationcore.ConfigurationManager setWriteOnly ss ocpp/AuthorizationKey \
        00bb00bb00bb00bb00bb00bb00bb00bb ||
        fail "used station: Vantrel refuses a write-only setting"
    for name in vantrel.ini writeonly.ini; do
        for _ in $(seq 100); do
            [ "$(stat -L -c %u "$etc/$name")" = "$vantrel" ] && break
            sleep 0.05
        done
        [ "$(stat -L -c %u "$etc/$name")" = "$vantrel" ] ||
            fail "used station: Vantrel did not write $name: $(grep -i 'vantrel.ini\|writeonly' "$work/used-vantrel.log" | tail -n 3)"
    done
    grep -q '^HostName=used-by-vantrel' "$etc/vantrel.ini" || fail "used station: Vantrel's setting is not stored"
    for user in vantrel kestrand; do
        for name in vantrel.ini platform.ini kirnet.ini writeonly.ini profiles.json; do
            (as_daemon "$user" sh -c '[ -r "$1" ] && [ -w "$1" ] && [ -w "${1%/*}" ]' sh "$(readlink -f "$etc/$name")") ||
                fail "used station: $user can no longer replace $name"
        done
    done
    if grep 'Failed to set\|could not\|Could not' "$work/used-vantrel.log" >&2; then
        fail "used station: Vantrel could not keep a settings file's owner or mode"
    fi
    rule_kept "after Vantrel's writes"
    # The next boot.
    VT_NAMES_ROOT=$used in_namespace systemd-tmpfiles --root="$used" --create vantrel-station.conf >"$work/used-boot.log" 2>&1 ||
        { cat "$work/used-boot.log" >&2; fail "systemd-tmpfiles at boot refuses the used station's settings"; }
    rule_kept "after the boot"
    access_kept "after the boot"

    # Vantrel may write the settings folder, where the password file's link lies: a file of its
    # own put there is no password file to Kestrand.
    (as_daemon vantrel sh -c 'printf "admin, %s, 0, 0, SHA512\n" "$1" >"$2.forged" && mv -fT "$2.forged" "$2"' sh \
        "$(digest admin Forged-pass-1)" "$etc/zadevivezava.auth") || fail "vantrel cannot replace the password file's link"
    kill "$used_kestrand" 2>/dev/null || true
    wait "$used_kestrand" 2>/dev/null || true
    start_used_kestrand
    [ "$(web status/login -d '{"username":"admin","password":"Forged-pass-1"}')" != 200 ] ||
        fail "Kestrand takes a password file another daemon put in place of its link"
    grep -q "is not this user's own file" "$work/used-kestrand.log" ||
        fail "Kestrand does not say why it read no password file"
    # An identity the operator sets, as the README says, is the one the station uses.
    kill "$used_vantrel" 2>/dev/null || true
    wait "$used_vantrel" 2>/dev/null || true
    sed -i '/^chargeboxidentity=/d; /^\[General\]/a chargeboxidentity=SITE-7-WEST' "$etc/vantrel.ini"
    start_used_vantrel
    identity=$(used_bus call com.halvern.stationcore /ConfigurationManager \
        com.halvern.stationcore.ConfigurationManager valueString s chargeboxidentity 2>&1 || true)
    [ "$identity" = 's "SITE-7-WEST"' ] || fail "the identity the operator set is not the station's: $identity"
else
    echo "the upgrade of a used station needs root, setpriv and mount namespaces: not run" >&2
fi

# The Debian package: built by CPack in a folder of its own, its dependencies taken from the
# libraries the programs link, all of them to be had on this machine.
if command -v dpkg-shlibdeps >/dev/null && command -v apt-get >/dev/null; then
    if cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
        deb=$(ls "$work/package"/vantrel-station_*.deb)
        # A release: the project's version, the changelog's newest entry and the package's are
        # one, and newer than the first release's, so that an upgrade sees it.
        version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
        logged=$(dpkg-parsechangelog -l "$top/dist/debian/changelog" -S Version)
        packaged=$(dpkg-deb -f "$deb" Version)
        [ "$logged" = "$version" ] && [ "$packaged" = "$version" ] ||
            fail "versions differ: project $version, changelog $logged, package $packaged"
        dpkg --compare-versions "$packaged" gt 0.1.0 || fail "package $packaged is not newer than 0.1.0"
        depends=$(dpkg-deb -f "$deb" Depends)
        for needed in libqt6core6 libqt6dbus6 libmodbus5 libsystemd0 libqt6sql6-sqlite dbus; do
            [[ $depends == *"$needed"* ]] || fail "package does not depend on $needed: $depends"
        done
        [ -n "$(dpkg-deb -f "$deb" Conffiles 2>/dev/null)$(dpkg-deb -I "$deb" conffiles)" ] ||
            fail "config.json is no conffile"
        apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt cannot resolve the package's dependencies"; }
        # Lintian, as a package's reviewer runs it: no error.
        if command -v lintian >/dev/null; then
            lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
            if grep -q '^E: ' "$work/lintian.log"; then
                grep '^E: ' "$work/lintian.log" >&2
                fail "lintian reports errors"
            fi
        else
            fail "lintian is missing (scripts/deps.sh installs it)"
        fi
        # Every packaged program hardened as Debian builds: stripped, PIE, full RELRO (the
        # relocations read-only once bound at start), the stack protector; fortified libc calls
        # where the compiler knows a buffer's size (not every program has such a call), and
        # every source compiled with fortification.
        unpacked=$work/unpacked
        dpkg-deb -x "$deb" "$unpacked"
        fortified=
        for program in Vantrel Portvane Kestrand Flarion Ostrel; do
            elf=$unpacked/usr/bin/$program
            dynamic=$(readelf -d "$elf")
            segments=$(readelf -lW "$elf")
            sections=$(readelf -SW "$elf")
            symbols=$(readelf --dyn-syms -W "$elf")
            [[ $dynamic =~ FLAGS.*BIND_NOW ]] || fail "$program is not bound now"
            [[ $dynamic =~ FLAGS_1.*PIE ]] || fail "$program is no PIE"
            [[ $segments == *GNU_RELRO* ]] || fail "$program has no RELRO segment"
            if [[ $sections == *.symtab* ]]; then fail "$program is not stripped"; fi
            [[ $symbols == *__stack_chk_fail@* ]] || fail "$program has no stack protector"
            if [[ $symbols =~ __[a-z]+_chk@ ]]; then fortified+=" $program"; fi
        done
        [ -n "$fortified" ] || fail "no packaged program calls a fortified function"
        python3 - "$build/compile_commands.json" <<'PY' || fail "a source is compiled without fortification"
import json, sys
for entry in json.load(open(sys.argv[1])):
    words = [w for w in entry["command"].split() if "_FORTIFY_SOURCE" in w]
    if not words or not words[-1].startswith("-D_FORTIFY_SOURCE="):
        sys.exit(f"{entry['file']}: {words}")
PY
        # The maintainer scripts as dpkg runs them on a system where systemd runs (a /run of
        # their own), their helpers recorded: an upgrade restarts the daemons that run once the
        # new files are in place, an install or a reconfiguration starts nothing, a removal
        # stops them; nothing calls systemctl but for daemon-reload.
        control=$work/control
        dpkg-deb -e "$deb" "$control"
        fake=$work/fakebin
        script_helpers "$fake"
        daemons="flarion.service portvane.service vantrel.service kestrand.service"
        maintainer_case() { # maintainer_case <name> <expected restart or stop, or -> <env> <script> <args...>
            local name=$1 expected=$2 environment=$3 calls=$work/calls-$1
            shift 3
            if ! run_script "$calls" "PATH=$fake:$PATH $environment" "$control/$1" "${@:2}"; then
                fail "maintainer scripts: $name fails"
                return
            fi
            local invoked
            invoked=$(grep '^deb-systemd-invoke' "$calls" || true)
            [ "$invoked" = "${expected/#-/}" ] ||
                fail "maintainer scripts: $name invokes '$invoked', not '${expected/#-/}'"
            grep '^systemctl' "$calls" | grep -v 'daemon-reload' >&2 &&
                fail "maintainer scripts: $name calls systemctl"
            grep '^deb-systemd-helper enable' "$calls" >&2 &&
                fail "maintainer scripts: $name enables a unit"
            return 0
        }
        if unshare -m true 2>/dev/null; then
            maintainer_case install - '' postinst configure
            maintainer_case upgrade "deb-systemd-invoke try-restart $daemons" '' postinst configure 0.0.9
            maintainer_case reconfigure - DEBCONF_RECONFIGURE=1 postinst configure "$(dpkg-deb -f "$deb" Version)"
            maintainer_case "prerm of an upgrade" - '' prerm upgrade 0.2.0
            maintainer_case removal "deb-systemd-invoke stop kestrand.service vantrel.service portvane.service flarion.service" '' prerm remove
            maintainer_case purge - '' postrm purge
            # Into another root: nothing of the running host's, whatever it runs.
            for case in "postinst configure" "postinst configure 0.1.0" "prerm remove" "postrm remove" "postrm purge"; do
                read -ra arguments <<<"$case"
                maintainer_case "DPKG_ROOT $case" - "DPKG_ROOT=$work/elsewhere" "${arguments[@]}"
                if grep '^systemctl\|^udevadm\|^deb-systemd-invoke' "$work/calls-DPKG_ROOT $case" >&2; then
                    fail "maintainer scripts: $case into DPKG_ROOT acts on the running host"
                fi
            done
        fi
        # Installed into a clean root by dpkg itself and purged: nothing the package made stays,
        # a certificate an operator placed does. The host's helpers are stand-ins, systemd's
        # own work on that root only.
        if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
            clean=$work/clean
            mkdir -p "$clean/var/lib/dpkg/info" "$clean/var/lib/dpkg/updates" "$clean/etc"
            : >"$clean/var/lib/dpkg/status"
            # The package's users as its sysusers entry makes them, root beside them.
            grep '^root:' /etc/passwd | cat - "$users/etc/passwd" >"$clean/etc/passwd"
            grep '^root:' /etc/group | cat - "$users/etc/group" >"$clean/etc/group"
            script_helpers "$work/clean-helpers" real
            dpkg_in_clean() { # dpkg_in_clean <calls file> <dpkg arguments...>
                local calls=$1
                shift
                : >"$calls"
                VT_NAMES_ROOT=$clean in_namespace env VT_SCRIPT_CALLS="$calls" PATH="$work/clean-helpers:$PATH" \
                    dpkg --root="$clean" --force-script-chrootless --force-depends --log=/dev/null \
                    "$@" >"$calls.out" 2>&1
            }
            purged() { # purged <when>: dpkg installs and purges; what is left of /etc/kestrand
                dpkg_in_clean "$work/clean-install" -i "$deb" || { cat "$work/clean-install.out" >&2; fail "$1: dpkg --root install fails"; }
                [ -f "$clean/etc/kestrand/config.json" ] || fail "$1: config.json not installed into the root"
                [ -L "$clean/mnt/data/etc/writeonly.ini" ] || fail "$1: postinst made no secrets' links in the root"
                "${@:2}"
                dpkg_in_clean "$work/clean-purge" --purge vantrel-station || { cat "$work/clean-purge.out" >&2; fail "$1: dpkg --root purge fails"; }
                if cat "$work/clean-install" "$work/clean-purge" | grep '^systemctl\|^udevadm\|^deb-systemd-invoke' >&2; then
                    fail "$1: dpkg --root acts on the running host"
                fi
            }
            purged "a clean root"
            [ ! -e "$clean/etc/kestrand" ] || fail "purge leaves /etc/kestrand: $(ls -A "$clean/etc/kestrand")"
            purged "an operator's certificate" sh -c 'echo cert >"$1/etc/kestrand/certificate.crt"' sh "$clean"
            [ -f "$clean/etc/kestrand/certificate.crt" ] && [ ! -e "$clean/etc/kestrand/config.json" ] ||
                fail "purge removes an operator's certificate, or keeps config.json"
        fi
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
