#!/bin/sh
# Regenerates docs/speed_frequency.png: the speed-frequency plot of the generated field sweep
# (skelvanto-synth --field-sweep), tracked by `skelvanto track --field-log`, its PDF drawn as a
# picture by poppler's pdftoppm.
#   scripts/make_speed_frequency_png.sh [BUILD_DIR]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target skelvanto skelvanto-synth
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/synthetic/skelvanto-synth" --field-sweep "$work/field.csv" "$work/sweep.avi"
"$build/src/skelvanto" track "$work/sweep.avi" --field-log "$work/field.csv" --no-video \
    --progress none --out "$work/out" >/dev/null
pdftoppm -png -r 110 -singlefile "$work/out/speed_frequency.pdf" "$root/docs/speed_frequency"
echo "$root/docs/speed_frequency.png"
