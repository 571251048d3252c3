#!/usr/bin/env bash
# Builds partfam and runs every test.
#   scripts/test.sh                 build into build/ and run the tests
#   BUILD_DIR=dir scripts/test.sh   build elsewhere; extra CMake arguments may follow
# Run as root on a fresh Debian 12 machine, it first installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${PARTFAM_BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-build}
configure_and_build "$build" "$@"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
