#!/usr/bin/env bash
# Starts a private bus of type system in <dir> for tests and the development run.
# The project's policy files (or those in the folders given after <dir>, such as an installed
# tree's) are installed with their service users replaced by the current user, so the real
# policies are the ones in force. Prints the address first.
set -euo pipefail
dir=${1:?usage: devbus.sh <dir> [policy folder...]}
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(dirname "$here")
me=$(id -un)
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=("$top/dist/dbus" "$here/dbus")
mkdir -p "$dir/system.d"
for folder in "${folders[@]}"; do for f in "$folder"/*.conf; do
    [ -e "$f" ] || continue
    sed -E "s/user=\"(vantrel|portvane|kestrand|flarion|sim)\"/user=\"$me\"/g" "$f" >"$dir/system.d/$(basename "$f")"
done; done
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" send_member="UpdateActivationEnvironment"/>
  </policy>
  <includedir>$dir/system.d</includedir>
</busconfig>
CONF
exec dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=1
