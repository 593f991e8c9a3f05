# Sourced by scripts/run and scripts/test: installs the Debian packages the build, the tests
# and the development run need, skipping what is already there.
VT_PACKAGES=(
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-scxml-dev qt6-websockets-dev
    libmodbus-dev libgpiod-dev libsystemd-dev libedit-dev libssl-dev
    libmosquitto-dev mosquitto libcpp-httplib-dev libbenchmark-dev
    dbus-daemon dbus-bin systemd sqlite3 libfaketime
    openssl curl
)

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
