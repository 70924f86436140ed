# Shared by the cluster tests: small generated videos, the settings they track with, and the checks
# of a finished output folder and of the summary. Sourced, not run.

SKIP_CODE=77

# The arguments every cluster test takes: SKELVANTO MAKE_SAMPLE_VIDEO CLUSTER_DIR.
[ $# -eq 3 ] || {
    echo "usage: $0 SKELVANTO MAKE_SAMPLE_VIDEO CLUSTER_DIR" >&2
    exit 2
}
SKELVANTO=$(realpath "$1")
MAKE_SAMPLE_VIDEO=$(realpath "$2")
CLUSTER_DIR=$(realpath "$3")

skip() {
    echo "SKIP: $*"
    exit "$SKIP_CODE"
}

# missing WHAT: a tool the test needs is not there. The install script puts it there when it runs
# as root, so as root that is a failure; a user who could not install it gets a skip.
missing() {
    if [ "$(id -u)" -eq 0 ]; then
        echo "FAIL: $* (the install script should have installed it)" >&2
        exit 1
    fi
    skip "$*"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# make_videos DIR NAME...: a 160 x 120, 30-frame sample video DIR/NAME.avi for each NAME.
make_videos() {
    local dir=$1
    shift
    mkdir -p "$dir"
    local name
    for name in "$@"; do
        "$MAKE_SAMPLE_VIDEO" "$dir/$name.avi" 30 160 120 30 >/dev/null ||
            fail "cannot write the test video $dir/$name.avi"
    done
}

# write_settings FILE: the lab's settings file. The sample's robot is small at 160 x 120, so the
# smallest kept region is lowered below its area; without an End Frame the run would stop at the
# window's default.
write_settings() {
    cat >"$1" <<'TOML'
[segmentation]
filter_small = 20

[frames]
end = 30
TOML
}

# check_folder DIR FRAMES: DIR holds a finished run over frames 1..FRAMES in which the robot was
# found in every frame, its workbook and its velocity PDF.
check_folder() {
    local dir=$1 frames=$2
    [ -f "$dir/track.csv" ] || fail "$dir: no track.csv"
    local rows found
    rows=$(tail -n +2 "$dir/track.csv" | grep -c .) || true
    [ "$rows" -eq "$frames" ] || fail "$dir/track.csv: $rows frames, expected $frames"
    found=$(awk -F, 'NR > 1 && $3 == 1' "$dir/track.csv" | grep -c .) || true
    [ "$found" -eq "$frames" ] || fail "$dir/track.csv: the robot found in $found of $frames frames"
    local last
    last=$(tail -n 1 "$dir/track.csv" | cut -d, -f1)
    [ "$last" -eq "$frames" ] || fail "$dir/track.csv: last frame $last, expected $frames"
    [ -f "$dir/run.json" ] || fail "$dir: no run.json"
    local kind file
    for kind in workbook velocity_pdf; do
        file=$(run_json_field "$dir/run.json" files.$kind) || fail "$dir/run.json names no $kind"
        [ -s "$dir/$file" ] || fail "$dir: the $kind $file is missing or empty"
    done
    local status code
    status=$(run_json_field "$dir/run.json" status) || fail "$dir/run.json does not read"
    code=$(run_json_field "$dir/run.json" exit_status) || fail "$dir/run.json has no exit status"
    [ "$status" = done ] && [ "$code" = 0 ] ||
        fail "$dir/run.json: status $status, exit status $code; expected done, 0"
}

# run_json_field FILE KEY[.KEY...]: one value of a run.json.
run_json_field() {
    /usr/bin/python3 -c '
import functools, json, sys
print(functools.reduce(lambda v, k: v[k], sys.argv[2].split("."), json.load(open(sys.argv[1]))))
' "$1" "$2"
}

# check_summary FILE NAME=FRAMES...: the summary has its header and exactly one finished row per
# NAME, with that video's frames and no frame left untracked.
check_summary() {
    local file=$1
    shift
    [ -f "$file" ] || fail "no summary $file"
    local header
    header=$(head -n 1 "$file")
    [ "$header" = "video,frames,fraction_not_tracked,velocity_start_end_um_s,velocity_1s_interval_um_s,path_length_um,settings_hash,status,diffusion_um2_s,propulsion_speed_um_s,alpha,straightness,mean_speed_um_s,net_velocity_um_s,folder,fps,um_per_pixel,warnings" ] ||
        fail "$file: header \"$header\""
    local rows
    rows=$(tail -n +2 "$file" | grep -c .) || true
    [ "$rows" -eq $# ] || fail "$file: $rows rows, expected $#"
    local pair name frames line
    for pair in "$@"; do
        name=${pair%=*}
        frames=${pair#*=}
        line=$(awk -F, -v n="$name" 'NR > 1 && ($1 == n || $1 ~ ("(^|/)" n "\\.avi$"))' "$file")
        [ -n "$line" ] || fail "$file: no row for $name"
        IFS=, read -r _ f fraction _ _ path _ status _ <<<"$line"
        [ "$f" = "$frames" ] || fail "$file: $name has $f frames, expected $frames"
        awk -v x="$fraction" 'BEGIN { exit !(x ~ /^[0-9.eE+-]+$/ && x + 0 == 0) }' ||
            fail "$file: $name has $fraction of its frames not tracked"
        awk -v x="$path" 'BEGIN { exit !(x ~ /^[0-9.eE+-]+$/ && x + 0 > 0) }' || fail "$file: $name has path length \"$path\""
        [ "$status" = done ] || fail "$file: $name has status \"$status\""
    done
}
