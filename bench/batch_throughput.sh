#!/usr/bin/env bash
# Batch throughput: `skelvanto batch` over 8 videos of 640x480 with one job, then with --jobs 2,
# both writing every result file (tracked videos included); prints each wall time, videos and
# frames per second, and the ratio.
#
#   bench/batch_throughput.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-300}
cli="$build/src/skelvanto"
writer="$build/tools/make_sample_video"
for program in "$cli" "$writer"; do
    [ -x "$program" ] || { echo "missing $program: run ./scripts/build.sh first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo video > "$work/manifest.csv"
"$writer" "$work/v1.avi" "$frames" 640 480 30 > /dev/null
for i in 2 3 4 5 6 7 8; do cp "$work/v1.avi" "$work/v$i.avi"; done
for i in 1 2 3 4 5 6 7 8; do echo "v$i.avi" >> "$work/manifest.csv"; done
printf '[frames]\nend = 0\n' > "$work/settings.toml"

echo "Skelvanto batch throughput"
echo "cores: $(nproc)"
echo "videos: 8 of 640x480, $frames frames each"
declare -A seconds
for jobs in 1 2; do
    start=$(date +%s.%N)
    "$cli" batch "$work/manifest.csv" --settings "$work/settings.toml" --jobs "$jobs" \
        --out "$work/out-$jobs" > /dev/null
    end=$(date +%s.%N)
    seconds[$jobs]=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    awk -v j="$jobs" -v s="${seconds[$jobs]}" -v f="$frames" \
        'BEGIN { printf "jobs %d   %7.2f s   %5.2f videos/s   %6.1f frames/s\n", j, s, 8 / s, 8 * f / s }'
done
awk -v one="${seconds[1]}" -v two="${seconds[2]}" \
    'BEGIN { printf "ratio    --jobs 2 against 1 job: %.2f x\n", one / two }'
