#!/usr/bin/env bash
# Reading a large manifest: `skelvanto batch` checks every row's settings before its first video,
# as each Slurm array task (--row N) does too. Here 10 000 rows name one settings file of about
# 235 kB (a mask of 17 000 corners); the batch is asked for a row past the end, so that it reads
# and checks every row and then refuses without running a video. Prints the wall time.
#
#   bench/manifest_reading.sh [BUILD_DIR] [ROWS]
set -euo pipefail
build=${1:-build}
rows=${2:-10000}
cli="$build/src/skelvanto"
[ -x "$cli" ] || { echo "missing $cli: run ./scripts/build.sh first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'BEGIN {
    printf "[frames]\nend = 10\n[regions]\nmask = ["
    for (i = 0; i < 17000; ++i) {
        a = 6.283185307 * i / 17000
        printf "%s[%d, %d]", (i ? ", " : ""), 5000 + int(4000 * cos(a)), 5000 + int(4000 * sin(a))
    }
    printf "]\n"
}' > "$work/settings.toml"
awk -v n="$rows" 'BEGIN { print "video,settings,frames.start"; for (i = 1; i <= n; ++i) printf "v%d.avi,settings.toml,%d\n", i, 1 + i % 5 }' \
    > "$work/manifest.csv"

echo "Skelvanto manifest reading"
echo "rows: $rows, settings file: $(stat -c %s "$work/settings.toml") bytes"
start=$(date +%s.%N)
code=0
"$cli" batch "$work/manifest.csv" --row $((rows + 1)) --out "$work/out" 2> "$work/err" || code=$?
end=$(date +%s.%N)
if [ "$code" -ne 2 ] || ! grep -q "has $rows video rows" "$work/err"; then
    echo "unexpected end (exit $code):" >&2
    cat "$work/err" >&2
    exit 1
fi
awk -v a="$start" -v b="$end" 'BEGIN { printf "every row read and checked: %.2f s\n", b - a }'
