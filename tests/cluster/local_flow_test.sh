#!/usr/bin/env bash
# The one-machine ways of cluster/README.md: cluster/Snakefile with `snakemake --cores 2` over a
# folder and over a manifest (a changed per-video override reruns that video alone), and the GNU
# parallel line. Checks every output folder and the summaries.
#
#   local_flow_test.sh SKELVANTO MAKE_SAMPLE_VIDEO CLUSTER_DIR
#
# Reports a skip when snakemake or parallel is not installed and the user is not root (as root
# the install script installs them, and their absence is a failure).
set -euo pipefail

source "$(dirname "$0")/common.sh"

for c in snakemake parallel; do
    command -v "$c" >/dev/null || missing "$c is missing (packages snakemake, parallel)"
done

work=$(mktemp -d /tmp/skelvanto-flow.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The README's commands call `skelvanto` from PATH.
mkdir bin
ln -s "$SKELVANTO" bin/skelvanto
export PATH=$work/bin:$PATH

make_videos videos a b
write_settings lab.toml

flow() {
    snakemake -s "$CLUSTER_DIR/Snakefile" --cores 2 "$@" >>snakemake.log 2>&1 || {
        tail -n 40 snakemake.log >&2
        fail "snakemake $* failed"
    }
}

# ---- Every video of a folder.
flow --config videos=videos settings=lab.toml out=by-folder
check_folder by-folder/a 30
check_folder by-folder/b 30
check_summary by-folder/summary.csv a=30 b=30

# ---- A manifest in a folder of its own, its paths read from there, with per-video End Frames;
# then b's override changes.
mkdir lists
printf 'video,frames.end\n../videos/a.avi,30\n../videos/b.avi,20\n' >lists/manifest.csv
flow --config manifest=lists/manifest.csv settings=lab.toml out=by-manifest
check_folder by-manifest/a 30
check_folder by-manifest/b 20
check_summary by-manifest/summary.csv a=30 b=20

a_before=$(stat -c %.9Y by-manifest/a/run.json)
sed -i 's/,20$/,15/' lists/manifest.csv
flow --config manifest=lists/manifest.csv settings=lab.toml out=by-manifest
check_folder by-manifest/b 15
[ "$(stat -c %.9Y by-manifest/a/run.json)" = "$a_before" ] ||
    fail "a changed override of video b ran video a again"
check_summary by-manifest/summary.csv a=30 b=15

# ---- GNU parallel, as the README gives it.
parallel -j 2 skelvanto track {} --settings lab.toml --out by-parallel/{/.} ::: videos/*.avi \
    >parallel.log 2>&1 || {
    cat parallel.log >&2
    fail "parallel exited $?"
}
skelvanto summarize by-parallel -o by-parallel/summary.csv
check_folder by-parallel/a 30
check_folder by-parallel/b 30
check_summary by-parallel/summary.csv a=30 b=30
echo "PASS"
