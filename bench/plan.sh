#!/usr/bin/env bash
# Times `vellicor plan` of a long multi-shot 720p clip read in one go (--threads 1) and as
# stretches at once (--threads N), and checks that every plan is the same, byte for byte.
# A benchmark, not a test: a built tool and a few minutes.
#   bench/plan.sh SOURCE... [-- ROUNDS [FRAMES [THREADS...]]]
# The SOURCEs are scaled to 1280x720 at 24 fps and follow one another, again and again,
# until FRAMES frames (default 6000; each source's own cuts, and one where each begins).
# VELLICOR_BENCH_BEFORE names another build's tool, timed too (the one-reading plan of
# an older main, say). Rounds alternate the ways; the load average is beside every time.
set -euo pipefail
cd "$(dirname "$0")/.."
sources=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do sources+=("$(realpath "$1")"); shift; done
[ ${#sources[@]} -ge 1 ] || { echo "give bench/plan.sh SOURCE... [-- ROUNDS [FRAMES [THREADS...]]]" >&2; exit 2; }
[ $# -gt 0 ] && shift
rounds=${1:-3}
frames=${2:-6000}
shift $(($# >= 2 ? 2 : $#))
threads=("${@:-$(nproc)}")
tool=$PWD/build/bin/vellicor
before=${VELLICOR_BENCH_BEFORE:-}
[ -x "$tool" ] || { echo "build the tool first (cmake --build build)" >&2; exit 1; }
work=$(mktemp -d /tmp/vellicor-plan-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

inputs=() graph="" links="" n=0 length=0
while [ "$length" -lt "$frames" ]; do
  for s in "${sources[@]}"; do
    inputs+=(-i "$s")
    graph+="[$n:v]fps=24,scale=1280:720,setsar=1,format=yuv420p[v$n];"
    links+="[v$n]"
    n=$((n + 1))
    length=$((length + $(ffprobe -v error -select_streams v:0 -count_packets \
      -show_entries stream=nb_read_packets -of csv=p=0 "$s") * 24 / 10))  # at least this
  done
done
ffmpeg -nostdin -loglevel fatal "${inputs[@]}" -filter_complex "${graph}${links}concat=n=$n[v]" \
  -map '[v]' -frames:v "$frames" -c:v libx264 -crf 18 -preset veryfast "$work/clip.mp4"
echo "clip: $frames frames of 1280x720 from $(for s in "${sources[@]}"; do basename "$s"; done | paste -sd,); $(nproc) cores"

report() {  # report WHAT START
  printf '%-40s %7.2f s   load %s\n' "$1" "$(awk "BEGIN { print $EPOCHREALTIME - $2 }")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}
plan() {  # plan NAME TOOL ARGS...: into $work/NAME/clip.json, timed
  local name=$1 program=$2; shift 2
  mkdir -p "$work/$name"
  local t0=$EPOCHREALTIME
  "$program" plan "$work/clip.mp4" "$work/$name/clip.json" -q -y "$@"
  report "$name" "$t0"
  cmp -s "$work/$name/clip.json" "$work/one/clip.json" || { echo "the plan of $name differs" >&2; exit 1; }
}

mkdir -p "$work/one"
"$tool" plan "$work/clip.mp4" "$work/one/clip.json" -y --threads 1 2>&1 | sed 's/^/  /'
for round in $(seq "$rounds"); do
  echo "round $round"
  [ -n "$before" ] && plan "before" "$before"
  plan "--threads 1" "$tool" --threads 1
  for t in "${threads[@]}"; do plan "--threads $t" "$tool" --threads "$t"; done
done
