#!/usr/bin/env bash
# The cluster files on a real Slurm cluster: starts a single-node cluster (munged, slurmctld,
# slurmd) in a temporary folder, submits cluster/skelvanto-array.sbatch over a manifest of three
# generated videos and one missing video, cancels a task while it runs, then drives the same
# videos through cluster/Snakefile with `snakemake --slurm`, and checks every output folder, the
# task logs, the exit codes Slurm recorded and the summaries.
#
#   slurm_array_test.sh SKELVANTO MAKE_SAMPLE_VIDEO CLUSTER_DIR
#
# Needs root (the daemons): for another user it reports a skip. As root it also needs the packages
# slurm-wlm, munge and snakemake, which the install script installs: one missing is a failure.
# Touches nothing outside its temporary folder: munged gets its own key, socket and files there, so
# a munged the machine already runs is left alone, and the cluster listens on two free ports.
# Every daemon it starts is stopped by its pid when the script ends.
set -euo pipefail

source "$(dirname "$0")/common.sh"
export SKELVANTO

PATH=$PATH:/usr/sbin:/sbin
[ "$(id -u)" -eq 0 ] || skip "starting munged, slurmctld and slurmd needs root"
for c in munged munge slurmctld slurmd sbatch squeue scontrol sinfo srun snakemake; do
    command -v "$c" >/dev/null || missing "$c is missing (packages slurm-wlm, munge, snakemake)"
done

work=$(mktemp -d /tmp/skelvanto-slurm.XXXXXX)
chmod 755 "$work"
daemons=()  # "name pid", in start order

stop_daemons() {
    local code=$?
    # Jobs still queued or running on this cluster (only this script submits to it) end first,
    # so that no job step outlives the daemons.
    if [ -n "${SLURM_CONF:-}" ] && [ ${#daemons[@]} -eq 3 ]; then
        local job
        for job in $(squeue -h -o %A 2>/dev/null | sort -u); do
            scancel "$job" 2>/dev/null || true
        done
        for _ in $(seq 50); do
            [ -z "$(squeue -h -o %A 2>/dev/null)" ] && break
            sleep 0.1
        done
    fi
    local i entry name pid
    for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
        entry=${daemons[i]}
        name=${entry% *}
        pid=${entry#* }
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            if kill -0 "$pid" 2>/dev/null; then
                echo "$name ($pid) did not stop on SIGTERM; killing it" >&2
                kill -KILL "$pid" 2>/dev/null || true
            fi
        fi
        wait "$pid" 2>/dev/null || true
    done
    if [ "$code" -ne 0 ] && [ "$code" -ne "$SKIP_CODE" ]; then
        local log
        for log in "$work"/log/*.log; do
            [ -f "$log" ] || continue
            echo "---- $(basename "$log") (last lines)" >&2
            tail -n 20 "$log" >&2
        done
    fi
    rm -rf "$work"
    exit "$code"
}
trap stop_daemons EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# start NAME COMMAND...: a daemon kept in the foreground, so that $! is its own pid.
start() {
    local name=$1
    shift
    "$@" >>"$work/log/$name.log" 2>&1 &
    daemons+=("$name $!")
}

# A port nothing listens on, from the dynamic range.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
}

# wait_for SECONDS DESCRIPTION COMMAND...: until COMMAND succeeds, or fail.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within $seconds s"
        sleep 0.2
    done
}

mkdir -p "$work"/{log,munge,key,state,spool}
chmod 700 "$work/key"

# munged with a key of its own; the cluster reaches it through its socket.
dd if=/dev/urandom of="$work/key/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/key/munge.key"
socket=$work/munge/munge.socket
start munged munged --foreground --force --socket="$socket" --key-file="$work/key/munge.key" \
    --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
    --log-file="$work/log/munged-file.log"
wait_for 10 "munged answering on $socket" sh -c "munge -S '$socket' -n | unmunge -S '$socket'"

node=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=skelvanto-test
SlurmctldHost=$node
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
NodeName=$node CPUs=2 RealMemory=2048 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
start slurmctld slurmctld -D -f "$SLURM_CONF"
start slurmd slurmd -D -f "$SLURM_CONF"
node_idle() { [ "$(sinfo -h -n "$node" -o %t)" = idle ]; }
wait_for 30 "node $node idle" node_idle
echo "cluster up: node $node, slurmctld on port $ctld_port"

# wait_job JOBID: until none of the job's tasks is pending or running.
job_done() { [ -z "$(squeue -h -j "$1" -o %i)" ]; }
wait_job() { wait_for 180 "job $1 finished" job_done "$1"; }

# ---- The array over a manifest, with per-video End Frames and a video that is missing; its
# paths are read from its folder.
cd "$work"
make_videos videos v1 v2 v3
write_settings lab.toml
cat >manifest.csv <<EOF
video,frames.end
videos/v1.avi,30
videos/v2.avi,20
videos/v3.avi,25
videos/gone.avi,30
EOF
rows=$(($(wc -l <manifest.csv) - 1))
# One CPU per task, so that the node's two run two videos at a time.
job=$(sbatch --parsable --array=1-$rows --cpus-per-task=1 "$CLUSTER_DIR/skelvanto-array.sbatch" \
    manifest.csv --settings lab.toml --out results)
job=${job%%;*}
echo "array job $job submitted"
wait_job "$job"

# Each task's exit code as Slurm recorded it, and its log under the script's default name.
declare -A expected_code=([1]=0 [2]=0 [3]=0 [4]=3)
for task in 1 2 3 4; do
    record=$(scontrol -o show job "${job}_${task}") || fail "Slurm has no record of task $task"
    [[ $record =~ JobState=([A-Z]+) ]] || fail "task $task: no state in: $record"
    state=${BASH_REMATCH[1]}
    [[ $record =~ ExitCode=([0-9]+):([0-9]+) ]] || fail "task $task: no exit code in: $record"
    code=${BASH_REMATCH[1]}
    [ "$code" = "${expected_code[$task]}" ] ||
        fail "task $task ended $state with exit code $code, expected ${expected_code[$task]}"
    log=skelvanto-${job}_${task}.log
    [ -s "$log" ] || fail "task $task left no log $log"
    grep -q "task $task on $node" "$log" || fail "$log does not name its task and node"
done
grep -q "gone.avi" "skelvanto-${job}_4.log" || fail "the log of the missing video does not name it"

check_folder results/v1 30
check_folder results/v2 20
check_folder results/v3 25
"$SKELVANTO" summarize results -o summary.csv || fail "skelvanto summarize exited $?"
check_summary summary.csv v1=30 v2=20 v3=25

# ---- A task cancelled while it runs: the signal reaches the run, which writes what it has and
# ends with 143, the code Slurm records.
"$MAKE_SAMPLE_VIDEO" videos/long.avi 2000 320 240 30 >/dev/null || fail "cannot write long.avi"
printf 'video,frames.end\nvideos/long.avi,2000\n' >long.csv
job=$(sbatch --parsable --array=1-1 "$CLUSTER_DIR/skelvanto-array.sbatch" long.csv \
    --settings lab.toml --out results)
job=${job%%;*}
some_frames_tracked() { [ "$(grep -c . results/long/track.csv)" -gt 10 ]; }
wait_for 120 "the first frames of long.avi" some_frames_tracked
scancel "$job"
wait_job "$job"
record=$(scontrol -o show job "${job}_1") || fail "Slurm has no record of the cancelled task"
[[ $record =~ ExitCode=143:0 ]] || fail "the cancelled task did not end with 143: $record"
status=$(run_json_field results/long/run.json status)
[ "$status" = interrupted ] || fail "the cancelled run's run.json says \"$status\";" \
    "its task's log ends: $(tail -n 1 "skelvanto-${job}_1.log")"
rows=$(tail -n +2 results/long/track.csv | grep -c .) || true
[ "$rows" -gt 10 ] && [ "$rows" -lt 2000 ] ||
    fail "the cancelled run's track.csv has $rows frames, expected some of 2000"
rm -r results/long

# ---- The same three videos through the Snakefile, each rule a Slurm job. Snakemake 7 looks at
# its Slurm jobs every 33 s unless held to at most one look a second; the node declares enough
# memory for Snakemake's default request of 1000 MB a job.
mkdir flow
sed -e '$d' -e 's|^videos/|../videos/|' manifest.csv >flow/manifest.csv
(
    cd flow
    USER=${USER:-root} snakemake --slurm --snakefile "$CLUSTER_DIR/Snakefile" --jobs 4 \
        --max-status-checks-per-second 1 --default-resources slurm_partition=test \
        --config manifest=manifest.csv settings=../lab.toml out=results skelvanto="$SKELVANTO" \
        >../log/snakemake.log 2>&1
) || {
    tail -n 40 log/snakemake.log >&2
    fail "snakemake --slurm failed"
}
check_folder flow/results/v1 30
check_folder flow/results/v2 20
check_folder flow/results/v3 25
check_summary flow/results/summary.csv v1=30 v2=20 v3=25
echo "PASS"
