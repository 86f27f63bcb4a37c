#!/usr/bin/env bash
# The tool end to end: `vellicor paint` on a clip it makes (SOURCE scaled to the size,
# 60 frames of H.264 with AAC sound), into every output format at both qualities. Each
# case runs 20 and 60 frames; the steady rate is the 40 frames between them, so the start
# (loading the module, the encoders' first frames) falls out. Rounds alternate the builds
# case by case, so that a change in the machine's load hits both alike. A benchmark, not a
# test.
#   bench/tool/formats.sh SOURCE BUILD [BUILD...]
# BUILD is a build folder (bin/vellicor and host/vellicor_effect.so) or a folder holding
# vellicor and vellicor_effect.so (a copy of an older build).
# Settings, from the environment:
#   VELLICOR_BENCH_SIZE     frame size (default 1920x1080)
#   VELLICOR_BENCH_ROUNDS   rounds (default 3)
#   VELLICOR_BENCH_FORMATS  output extensions, each with :ENCODER where it is not the
#                           format's own (default "mp4 mkv mov mkv:rawvideo png")
#   VELLICOR_BENCH_QUALITY  qualities (default "draft high")
#   VELLICOR_BENCH_CPUS     a taskset list (e.g. 0,1): the runs are held to those cores
#   VELLICOR_BENCH_ARGS     more options for every run (e.g. "--threads 2")
# Prints one line a run and, at the end, a table a build: the best steady rate of the
# rounds, CPU ms a frame and cores busy in the steady part, and the 60-frame run's peak
# resident memory in bytes a pixel, with the load average over the rounds.
set -euo pipefail
[ $# -ge 2 ] || { echo "give bench/tool/formats.sh SOURCE BUILD [BUILD...]" >&2; exit 2; }
source=$(realpath "$1")
shift
size=${VELLICOR_BENCH_SIZE:-1920x1080}
rounds=${VELLICOR_BENCH_ROUNDS:-3}
formats=${VELLICOR_BENCH_FORMATS:-mp4 mkv mov mkv:rawvideo png}
qualities=${VELLICOR_BENCH_QUALITY:-draft high}
extra=${VELLICOR_BENCH_ARGS:-}
pin=()
[ -n "${VELLICOR_BENCH_CPUS:-}" ] && pin=(taskset -c "$VELLICOR_BENCH_CPUS")

tools=() modules=()
for build in "$@"; do
  build=$(realpath "$build")
  if [ -x "$build/bin/vellicor" ]; then
    tools+=("$build/bin/vellicor") modules+=("$build/host/vellicor_effect.so")
  elif [ -x "$build/vellicor" ]; then
    tools+=("$build/vellicor") modules+=("$build/vellicor_effect.so")
  else
    echo "no vellicor in $build" >&2
    exit 1
  fi
done

work=$(mktemp -d /tmp/vellicor-tool-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
width=${size%x*} height=${size#*x}
pixels=$((width * height))
ffmpeg -nostdin -loglevel fatal -stream_loop -1 -i "$source" -frames:v 60 \
  -vf "scale=$width:$height,setsar=1,format=yuv420p" -c:v libx264 -crf 18 -preset fast \
  -c:a aac -shortest "$work/clip.mp4"
echo "clip: 60 frames of $size from $(basename "$source"); $(nproc) cores${pin:+, taskset -c ${VELLICOR_BENCH_CPUS}}; options: ${extra:-none}"

run() {  # run TOOL MODULE EXT[:CODEC] QUALITY FRAMES -> "wall cpu rss_kb"
  local ext=${3%%:*} codec=()
  [ "$ext" != "$3" ] && codec=(--codec "${3#*:}")
  local out=$work/out.$ext
  [ "$ext" = png ] && { rm -rf "$work/png"; mkdir "$work/png"; out=$work/png/f_%04d.png; }
  # shellcheck disable=SC2086  # extra is words on purpose
  "${pin[@]}" /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$1" paint "$work/clip.mp4" "$out" \
    --plugin "$2" --quality "$4" --frames "$5" -q -y "${codec[@]}" $extra >/dev/null 2>"$work/err" ||
    { echo "failed: $(tail -n 3 "$work/err")" >&2; return 1; }
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

results=$work/results
loads=()
for round in $(seq "$rounds"); do
  for ext in $formats; do
    for quality in $qualities; do
      for b in "${!tools[@]}"; do
        read -r w20 c20 _ < <(run "${tools[b]}" "${modules[b]}" "$ext" "$quality" 20)
        read -r w60 c60 r60 < <(run "${tools[b]}" "${modules[b]}" "$ext" "$quality" 60)
        load=$(cut -d' ' -f1 /proc/loadavg)
        loads+=("$load")
        awk -v b="$b" -v e="$ext" -v q="$quality" -v w20="$w20" -v w60="$w60" -v c20="$c20" \
          -v c60="$c60" -v r="$r60" -v px="$pixels" -v load="$load" -v round="$round" 'BEGIN {
            dw = w60 - w20; dc = c60 - c20; if (dw <= 0) dw = 0.001
            fps = 40 / dw; cpu = 1000 * dc / 40; cores = dc / dw; bpp = r * 1024 / px
            printf "round %d build %d %-4s %-5s 20 frames %5.2f s, 60 frames %5.2f s: %5.1f fps, %4.0f ms CPU a frame, %4.1f cores, %4.0f bytes a pixel, load %s\n",
              round, b, e, q, w20, w60, fps, cpu, cores, bpp, load
            printf "%d %s %s %.2f %.1f %.2f %.1f\n", b, e, q, fps, cpu, cores, bpp > "/dev/stderr"
          }' 2>>"$results"
      done
    done
  done
done

loadText=$(printf '%s\n' "${loads[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%s to %s", a[1], a[NR] }')
for b in "${!tools[@]}"; do
  echo
  echo "build $b: ${tools[b]} (best of $rounds rounds; load $loadText)"
  echo "| output | quality | fps | CPU ms a frame | cores | peak RSS, bytes a pixel |"
  echo "|---|---|---|---|---|---|"
  # The best round: the highest rate, and its CPU and cores; the memory's range.
  awk -v b="$b" '$1 == b {
      k = $2 " " $3
      if (!(k in fps) || $4 > fps[k]) { fps[k] = $4; cpu[k] = $5; cores[k] = $6 }
      m = sprintf("%.0f", $7) + 0
      if (!(k in lo) || m < lo[k]) lo[k] = m
      if (!(k in hi) || m > hi[k]) hi[k] = m
      if (!(k in seen)) { seen[k] = 1; order[++n] = k }
    } END {
      for (i = 1; i <= n; ++i) {
        k = order[i]; split(k, p, " ")
        mem = (lo[k] == hi[k]) ? lo[k] : lo[k] "-" hi[k]
        printf "| %s | %s | %.1f | %.0f | %.1f | %s |\n", p[1], p[2], fps[k], cpu[k], cores[k], mem
      }
    }' "$results"
done
