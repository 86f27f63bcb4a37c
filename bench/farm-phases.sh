#!/usr/bin/env bash
# The farm's phases on a cluster of NODES nodes of CORES cores on this machine
# (tools/local-slurm): plan, every task, the join, from the jobs' own logs; then the
# projection of those costs onto a 90-minute film at the same size. A benchmark, not a
# test: it needs root, Slurm (apt-get install slurm-wlm munge), a built tool and minutes.
#   bench/farm-phases.sh SOURCE [NODES CORES FRAMES]
# SOURCE is scaled to 1280x720 and looped to FRAMES frames (default 3 nodes of 4 cores,
# 800 frames; each loop adds a cut). VELLICOR_SEEK=off in the environment reaches the
# tasks (Slurm passes it on) and times them as they were before seeking;
# VELLICOR_BENCH_PLAN gives options of the plan (--max-segment 48: many crossfades).
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "give bench/farm-phases.sh SOURCE [NODES CORES FRAMES]" >&2; exit 2; }
source=$(realpath "$1")
nodes=${2:-3} cores=${3:-4} frames=${4:-800}
tool=$PWD/build/bin/vellicor
[ -x "$tool" ] || { echo "build the tool first (cmake --build build)" >&2; exit 1; }
work=$(mktemp -d /tmp/vellicor-farm-phases.XXXXXX)
chmod 711 "$work"  # munged wants every folder above its socket open to all
trap 'tools/local-slurm stop "$work/slurm" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel fatal -stream_loop -1 -i "$source" \
  -vf scale=1280:720,setsar=1 -frames:v "$frames" -c:v libx264 -crf 16 -preset fast \
  -c:a aac "$work/clip.mp4"
tools/local-slurm start "$work/slurm" "$nodes" "$cores" >/dev/null
export SLURM_CONF=$work/slurm/slurm.conf
echo "clip: $frames frames of 1280x720 from $(basename "$source"); $nodes nodes of $cores cores;" \
  "seek ${VELLICOR_SEEK:-on}; plan ${VELLICOR_BENCH_PLAN:-as planned}; load $(cut -d' ' -f1-3 /proc/loadavg)"

t0=$EPOCHREALTIME
# shellcheck disable=SC2086  # the options are words on purpose
ids=$("$tool" farm slurm "$work/clip.mp4" "$work/farm.mp4" -q -y --join-cpus "$cores" \
  ${VELLICOR_BENCH_PLAN:-} -- --cpus-per-task="$cores")
t1=$EPOCHREALTIME
join=$(echo "$ids" | tail -1)
while :; do
  state=$(scontrol -o show job "$join" | grep -o 'JobState=[A-Z_]*' | cut -d= -f2)
  case $state in PENDING | RUNNING | CONFIGURING | COMPLETING) sleep 0.2 ;; *) break ;; esac
done
t2=$EPOCHREALTIME
folder=$work/farm.mp4.farm
[ "$state" = COMPLETED ] || { echo "the join ended $state:" >&2; tail -n 5 "$folder"/*.log >&2; exit 1; }

# Each task's line: "segment K: frames A to B painted ... (W warm-up frames ...) in S s".
tasks=$(cat "$folder"/farm-paint-*.log | sed -n \
  's/^vellicor: segment \([0-9]*\): frames \([0-9]*\) to \([0-9]*\) .*(\([0-9]*\) warm-up frames.* in \([0-9.]*\) s$/\1 \2 \3 \4 \5/p')
joined=$(sed -n 's/.*whole run \([0-9.]*\) s.*/\1/p' "$folder"/farm-join-*.log | tail -1)
echo "$tasks" | sort -n | awk '{ printf "  segment %3d: %4d frames (%2d warm-up) %6.1f s\n", $1, $3 - $2 + 1 + $4, $4, $5 }'
awk -v plan="$(awk "BEGIN { print $t1 - $t0 }")" -v total="$(awk "BEGIN { print $t2 - $t0 }")" \
  -v join="$joined" -v frames="$frames" -v nodes="$nodes" '
  { n++; painted += $3 - $2 + 1 + $4; seconds += $5; if ($5 > longest) longest = $5 }
  END {
    printf "plan %.1f s, tasks %d (%.1f s in all, longest %.1f s), join %.1f s, total %.1f s\n",
           plan, n, seconds, longest, join, total
    perFrame = seconds / painted  # a task, on its node, a painted frame (fixed cost spread)
    # A 90-minute 24 fps film of the same size: segments of 300 kept frames, 24 warm-up.
    film = 90 * 60 * 24; segments = int(film / 300 + 0.999)
    task = (300 + 24) * perFrame
    printf "projection for a 90-minute film (%d frames, %d segments of %.0f s):\n", film, segments, task
    printf "  plan %.2f h, join %.2f h (both serial, from this run per frame)\n",
           plan * film / frames / 3600, join * film / frames / 3600
    for (k = 1; k <= 64; k *= 2) {
      waves = int((segments + k - 1) / k)
      printf "  %2d nodes: %.2f h\n", k, (plan * film / frames + waves * task + join * film / frames) / 3600
    }
  }' <<<"$tasks"
