#!/usr/bin/env bash
# Builds the fuzz target, then fuzzes it for a bounded time on one core.
#   ./fuzz/run.sh [seconds] [extra libFuzzer options...]      (default 60 seconds)
# The seed corpus in fuzz/corpus/ is copied into a temporary folder, so the inputs libFuzzer adds
# never land in the repository. A disagreement stops the run with a message and leaves the input
# in build-fuzz/artifacts/; replay it with  build-fuzz/control_text_fuzz FILE
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds] [libFuzzer options...]" >&2
    exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/fuzz/build.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/skelvanto-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$root/build-fuzz/artifacts"
cp "$root/fuzz/corpus/"* "$work/corpus/"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One process, no -jobs/-workers: the run stays on a single core.
"$root/build-fuzz/control_text_fuzz" \
    -max_total_time="$seconds" \
    -max_len=4096 \
    -timeout=20 \
    -print_final_stats=1 \
    -dict="$root/fuzz/control_text.dict" \
    -artifact_prefix="$root/build-fuzz/artifacts/" \
    "$@" \
    "$work/corpus"
