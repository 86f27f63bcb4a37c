#!/usr/bin/env bash
# Times `paint --jobs N` against one painter on this machine, for a long clip of a few long
# shots and for a clip of many short shots, with where a --jobs run's time goes (--stats:
# the plan, the parts, the join). A benchmark, not a test: a built tool and some minutes.
#   bench/jobs.sh SOURCE SOURCE [ROUNDS [SIZE [JOBS...]]]
# Both clips are made from the two SOURCEs at SIZE (default 640x360) and 24 fps: "long", 480
# frames of each in turn; "short", 16 shots of 16 frames taken from them in turn. Rounds
# alternate the ways; the load average and the processor time are beside every time.
# VELLICOR_BENCH_BEFORE names another build's tool whose --jobs runs are timed too.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "give bench/jobs.sh SOURCE SOURCE [ROUNDS [SIZE [JOBS...]]]" >&2; exit 2; }
a=$(realpath "$1") b=$(realpath "$2")
rounds=${3:-2}
size=${4:-640x360}
shift $(($# >= 4 ? 4 : $#))
jobs=("${@:-3 $(nproc)}")
read -r -a jobs <<<"${jobs[*]}"
tool=$PWD/build/bin/vellicor
before=${VELLICOR_BENCH_BEFORE:-}
[ -x "$tool" ] || { echo "build the tool first (cmake --build build)" >&2; exit 1; }
work=$(mktemp -d /tmp/vellicor-jobs-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

scale="fps=24,scale=${size/x/:},setsar=1,format=yuv420p"
ffmpeg -nostdin -loglevel fatal -stream_loop -1 -i "$a" -stream_loop -1 -i "$b" -filter_complex \
  "[0:v]$scale,trim=end_frame=240[x];[1:v]$scale,trim=end_frame=240[y];[x][y]concat=n=2[v]" \
  -map '[v]' -c:v libx264 -crf 18 -preset veryfast "$work/long.mp4"
graph="" links=""
for i in $(seq 0 15); do
  graph+="[$((i % 2)):v]$scale,trim=start_frame=$((i * 16)):end_frame=$((i * 16 + 16)),setpts=PTS-STARTPTS[s$i];"
  links+="[s$i]"
done
ffmpeg -nostdin -loglevel fatal -stream_loop -1 -i "$a" -stream_loop -1 -i "$b" \
  -filter_complex "${graph}${links}concat=n=16[v]" -map '[v]' -c:v libx264 -crf 18 -preset veryfast "$work/short.mp4"
for clip in long short; do
  echo "$clip: $("$tool" plan "$work/$clip.mp4" "$work/$clip.json" -y 2>&1 | sed 's/^vellicor: //')"
done
echo "$size, $(nproc) cores"

run() {  # run WHAT [--tool TOOL] ARGS...: timed, with the processor time of it and its processes
  local what=$1 program=$tool; shift
  [ "$1" = --tool ] && { program=$2; shift 2; }
  local t0=$EPOCHREALTIME c0 c1
  c0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  local said
  said=$("$program" "$@" -y --stats 2>&1 >/dev/null | grep -- '--jobs' | sed 's/^vellicor: --jobs [0-9]*: //' || true)
  c1=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  printf '%-22s %7.1f s  cpu %6.1f s  load %s  %s\n' "$what" "$(awk "BEGIN { print $EPOCHREALTIME - $t0 }")" \
    "$(awk "BEGIN { print ($c1 - $c0) / $(getconf CLK_TCK) }")" "$(cut -d' ' -f1-3 /proc/loadavg)" "$said"
}

for round in $(seq "$rounds"); do
  echo "round $round"
  for clip in long short; do
    run "$clip: paint" paint "$work/$clip.mp4" "$work/out.mp4"
    for n in "${jobs[@]}"; do
      [ -n "$before" ] && run "$clip: before --jobs $n" --tool "$before" paint "$work/$clip.mp4" "$work/out.mp4" --jobs "$n"
      run "$clip: --jobs $n" paint "$work/$clip.mp4" "$work/out.mp4" --jobs "$n"
    done
  done
done
