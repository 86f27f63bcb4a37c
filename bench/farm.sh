#!/usr/bin/env bash
# Times one long clip painted three ways: one painter, `paint --jobs N`, and
# `vellicor farm slurm` on a one-node Slurm cluster of this machine (tools/local-slurm),
# from submission to the end of the join. A benchmark, not a test: it needs root, Slurm
# (apt-get install slurm-wlm munge), a built tool and a few minutes.
#   bench/farm.sh SOURCE [ROUNDS]
# SOURCE is scaled to 1280x720 and looped to 600 frames (each loop adds a cut). Rounds
# alternate the three ways; the load average is printed beside every time.
# VELLICOR_BENCH_JOBS (default: nproc) is N; VELLICOR_BENCH_FARM gives the farm's options
# (default: the segments --jobs N makes, one core a task).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "give bench/farm.sh SOURCE [ROUNDS]" >&2; exit 2; }
source=$(realpath "$1")
rounds=${2:-2}
tool=$PWD/build/bin/vellicor
[ -x "$tool" ] || { echo "build the tool first (cmake --build build)" >&2; exit 1; }
jobs=${VELLICOR_BENCH_JOBS:-$(nproc)}
frames=600
# What --jobs N does with 600 frames: segments of a share each, plus the crossfade.
farm_options=${VELLICOR_BENCH_FARM:---max-segment $(((frames + jobs - 1) / jobs + 12)) -- --cpus-per-task=1}

work=$(mktemp -d /tmp/vellicor-farm-bench.XXXXXX)
chmod 711 "$work"  # munged wants every folder above its socket open to all
trap 'tools/local-slurm stop "$work/slurm" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel fatal -stream_loop 3 -i "$source" \
  -vf scale=1280:720,setsar=1 -frames:v $frames -c:v libx264 -crf 16 -preset fast \
  -c:a aac "$work/clip.mp4"
tools/local-slurm start "$work/slurm" >/dev/null
export SLURM_CONF=$work/slurm/slurm.conf
echo "clip: $frames frames of 1280x720 from $(basename "$source"); $(nproc) cores"
"$tool" plan "$work/clip.mp4" "$work/clip.json" -y 2>&1 | sed 's/^/  /'

report() {  # report WHAT START
  printf '%-44s %7.1f s   load %s\n' "$1" "$(awk "BEGIN { print $EPOCHREALTIME - $2 }")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}

for round in $(seq "$rounds"); do
  echo "round $round"
  t0=$EPOCHREALTIME
  "$tool" paint "$work/clip.mp4" "$work/plain.mp4" -q -y
  report "paint" "$t0"

  t0=$EPOCHREALTIME
  "$tool" paint "$work/clip.mp4" "$work/jobs.mp4" --jobs "$jobs" -q -y
  report "paint --jobs $jobs" "$t0"

  t0=$EPOCHREALTIME
  rm -rf "$work/farm.mp4.farm"
  # shellcheck disable=SC2086  # the options are words on purpose
  ids=$("$tool" farm slurm "$work/clip.mp4" "$work/farm.mp4" -q -y $farm_options)
  join=$(echo "$ids" | tail -1)
  while :; do
    state=$(scontrol -o show job "$join" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2)
    case $state in PENDING | RUNNING | CONFIGURING | COMPLETING) sleep 0.2 ;; *) break ;; esac
  done
  if [ "$state" != COMPLETED ]; then
    echo "the join ended $state:" >&2
    tail -n 5 "$work"/farm.mp4.farm/*.log >&2
    exit 1
  fi
  report "farm slurm ($farm_options)" "$t0"
done
