#!/usr/bin/env bash
# Times reaching a late start: the last segment of a plan of a long 720p clip, and
# `plan --start`, decoding from the first frame (VELLICOR_SEEK=off) against seeking to
# the keyframe before the start. A benchmark, not a test: a built tool and a few minutes.
#   bench/seek.sh SOURCE [ROUNDS] [FRAMES]
# SOURCE is scaled to 1280x720 and looped to FRAMES frames (default 6260, keyframes at
# most 250 frames apart, as x264 makes them). Rounds alternate the two ways; the load
# average is printed beside every time.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "give bench/seek.sh SOURCE [ROUNDS] [FRAMES]" >&2; exit 2; }
source=$(realpath "$1")
rounds=${2:-3}
frames=${3:-6260}
tool=$PWD/build/bin/vellicor
[ -x "$tool" ] || { echo "build the tool first (cmake --build build)" >&2; exit 1; }
work=$(mktemp -d /tmp/vellicor-seek-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -loglevel fatal -stream_loop -1 -i "$source" \
  -vf scale=1280:720,setsar=1 -frames:v "$frames" -c:v libx264 -crf 18 -preset veryfast \
  -c:a aac "$work/clip.mp4"
# Segments of 48 frames, as the farm makes them of a long shot.
"$tool" plan "$work/clip.mp4" "$work/clip.json" --max-segment 48 -q -y
last=$(($(grep -c '"part"' "$work/clip.json") - 1))
echo "clip: $frames frames of 1280x720 from $(basename "$source"); segment $last of $work/clip.json"

report() {  # report WHAT START
  printf '%-48s %7.2f s   load %s\n' "$1" "$(awk "BEGIN { print $EPOCHREALTIME - $2 }")" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
}
late=$((frames - 60))
for round in $(seq "$rounds"); do
  echo "round $round"
  for seek in off on; do
    t0=$EPOCHREALTIME
    VELLICOR_SEEK=$seek "$tool" paint --plan "$work/clip.json" --segment "$last" \
      "$work/clip.mp4" "$work/part.mkv" -q -y
    report "segment $last, seek $seek" "$t0"
    t0=$EPOCHREALTIME
    VELLICOR_SEEK=$seek "$tool" plan "$work/clip.mp4" "$work/late.json" --start "$late" -q -y
    report "plan --start $late, seek $seek" "$t0"
  done
done
