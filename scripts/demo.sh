#!/usr/bin/env bash
# The main job on the bundled example: builds the partfam tool, then shows the ISO 4017 hexagon
# head screw family and its evaluated table (formulas with units, a text formula, a suppressed
# member) with its English and German string documents.
# Run as root on a fresh Debian 12 machine, it first installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${PARTFAM_BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target partfam_cli --parallel "$(nproc)" >/dev/null
tool="$build/tools/partfam"
family=examples/hexscrew.xml

strings=(--strings examples/hexscrew.en-US.xml --strings examples/hexscrew.de-DE.xml)
echo "\$ partfam info $family ${strings[*]}"
"$tool" info "$family" "${strings[@]}"
echo
echo "\$ partfam eval $family --strings ... --columns d,l,k,s,e,designation,STATUS"
"$tool" eval "$family" "${strings[@]}" \
    --columns d,l,k,s,e,designation,STATUS
echo
echo "\$ partfam check $family"
"$tool" check "$family" && echo "no problems found"
