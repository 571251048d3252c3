# Sourced by the build scripts: installs the Debian packages named as arguments that are
# missing, when run as root; otherwise says what to install and fails.
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "Installing ${missing[*]} ..."
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >/dev/null || apt-get update
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || \
            apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "Missing packages: ${missing[*]} (install them, or run this script as root)" >&2
        return 1
    fi
}

# python3-dev, pybind11-dev and python3-pytest build and test the Python module (Debian's
# interpreter, /usr/bin/python3, which CMake prefers over another python3 first on PATH);
# libcli11-dev and nlohmann-json3-dev are the tool's command-line parser and JSON writer;
# libyaml-cpp-dev reads standard-part tables and libxlsxwriter-dev writes spreadsheets;
# libxxhash-dev hashes the texts behind the disk cache; python3-distributed (Dask) and
# python3-pandas run and test partfam.batch; freecad-python3 is the CAD host the FreeCAD
# integration's tests build members in.
PARTFAM_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libxml2-dev libicu-dev libgtest-dev libbenchmark-dev
                        python3-dev pybind11-dev python3-pytest libcli11-dev nlohmann-json3-dev libyaml-cpp-dev
                        libxlsxwriter-dev libxxhash-dev python3-distributed python3-pandas freecad-python3)

# Configures and builds into $1 with the extra CMake arguments that follow.
configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${PARTFAM_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(nproc)"
}
