#!/bin/bash
# Skelvanto on a Slurm cluster: a job array over a manifest, one video per array task.
#
#   sbatch --array=1-N cluster/skelvanto-array.sbatch MANIFEST.csv [BATCH OPTIONS ...]
#
# N is the number of videos: the manifest's lines less its header line. For example
#
#   sbatch --array=1-$(( $(wc -l < manifest.csv) - 1 )) cluster/skelvanto-array.sbatch \
#       manifest.csv --settings lab.toml --out results
#
# Array task i runs
#
#   skelvanto batch MANIFEST.csv --row i [BATCH OPTIONS ...]
#
# that is the manifest's data row i (the header not counted), with that row's own settings columns
# over the settings files. BATCH OPTIONS are those of `skelvanto batch`: --settings FILE (more than
# once to layer files), --out DIR (each video's folder is DIR/<video name without extension>/),
# --set, --no-video, --force. Relative paths are read from the folder sbatch was called in.
#
# Environment (sbatch hands the submitting shell's environment to every task):
#   SKELVANTO  the program to run; default: `skelvanto` found on PATH.
#
# The #SBATCH lines below are defaults; the same options given to sbatch override them:
#   --cpus-per-task=N  the threads one video gets (the program sizes its threads to
#                      SLURM_CPUS_PER_TASK)
#   --output=PATH      each task's log (standard output and error): %A is the array's job id, %a
#                      the task's index; a folder in PATH must exist before the submission
#   --time, --mem, --partition, --account, as the cluster asks; --array=1-N%K runs at most K
#                      videos at once
#
# A task exits with the program's code (0 done or skipped, 2 settings, 3 video, 4 result file,
# 143 stopped by SIGTERM, e.g. at the time limit); `sacct -j JOBID` or `scontrol show job JOBID`
# lists them. A rerun of the same array skips every video whose folder is finished.
#
#SBATCH --job-name=skelvanto
#SBATCH --cpus-per-task=2
#SBATCH --output=skelvanto-%A_%a.log

set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: sbatch --array=1-N skelvanto-array.sbatch MANIFEST.csv [skelvanto batch options]" >&2
    exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "skelvanto-array: not an array task; submit it with sbatch --array=1-N, N the number" \
        "of videos in the manifest" >&2
    exit 2
fi
program=${SKELVANTO:-skelvanto}
if ! command -v "$program" >/dev/null 2>&1; then
    echo "skelvanto-array: cannot run \"$program\" on $(hostname); put skelvanto on PATH or set" \
        "SKELVANTO to its path" >&2
    exit 2
fi

manifest=$1
shift
echo "skelvanto-array: job ${SLURM_ARRAY_JOB_ID:-?} task $SLURM_ARRAY_TASK_ID on $(hostname)" \
    "(CPUs: ${SLURM_CPUS_PER_TASK:-all}): row $SLURM_ARRAY_TASK_ID of $manifest" >&2
exec "$program" batch "$manifest" --row "$SLURM_ARRAY_TASK_ID" "$@"
