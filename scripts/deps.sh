# Sourced by scripts/run and scripts/test: installs the Debian packages the build, the tests
# and the development run need, skipping what is already there.
VT_PACKAGES=(
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-websockets-dev
    libmodbus-dev libgpiod-dev libsystemd-dev libedit-dev libssl-dev
    libmosquitto-dev mosquitto libcpp-httplib-dev libbenchmark-dev
    mosquitto-clients
    dbus-daemon dbus-bin systemd libglib2.0-bin sqlite3 libfaketime
    openssl curl
    socat mbpoll
    lintian
)
# The tests' central system runs on Node.js; an installed node (any source) is kept.
command -v node >/dev/null 2>&1 || VT_PACKAGES+=(nodejs npm)

vt_install_deps() {
    local missing=()
    local p
    for p in "${VT_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

vt_build() {
    local dir=$1
    shift
    cmake -S "$VT_TOP" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# npm ci in a folder of the tree, unless its installed modules are newer than its lock file.
vt_npm_ci() {
    local dir=$1
    if [ -f "$dir/node_modules/.package-lock.json" ] &&
        [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
        return 0
    fi
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
}

# The tests' central system (ocpp-rpc) exactly as the lock file pins it.
vt_install_centralsystem() {
    vt_npm_ci "$VT_TOP/tests/centralsystem"
}

# The tests' third-party MQTT client (MQTT.js), pinned by its lock file.
vt_install_mqttpeer() {
    vt_npm_ci "$VT_TOP/tests/common/mqttjs"
}
