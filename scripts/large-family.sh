#!/usr/bin/env bash
# A large real-shaped family through the tool: generated (bench_generate), then info, a full
# evaluation and a one-cell edit, each with its time and peak memory. Too large for the tests
# (some 5 GB at 300,000 members); run by hand after changes to loading or writing:
#   scripts/large-family.sh [MEMBERS] [BUILD_DIR]
set -euo pipefail
members=${1:-300000}
build=${2:-build}
tool=$build/tools/partfam
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_generate" --write "$work" --members "$members" --columns 30
echo "family: $(stat -c %s "$work/family.xml") bytes, $members members"
measure() {
    local what=$1
    shift
    /usr/bin/time -f "$what: %e s, %M KB peak" "$@" >/dev/null
}
measure info "$tool" info "$work/family.xml"
measure eval "$tool" eval "$work/family.xml" --format csv
member=$(grep -o -m 1 'RowId="[^"]*"' "$work/family.xml" | head -n 1 | cut -d'"' -f2)
measure set "$tool" set "$work/family.xml" --member "$member" --column D 7 -o "$work/edited.xml"
# The first member's D, the cell set: the first row under the heading.
"$tool" eval "$work/edited.xml" --columns D --format csv | sed -n 2p | tr -d '\r' | grep -qx "$member,7" ||
    { echo "the edit did not reach the written family"; exit 1; }
echo "the edited family reads back"
