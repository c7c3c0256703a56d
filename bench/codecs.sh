#!/usr/bin/env bash
# Codec decode throughput, side by side in one run: the codec manager
# (bench_acm, decoding in memory through its stream calls) against sox and
# ffmpeg decoding the same WAVE files to null. Figures are seconds of audio
# per second. sox writes raw 16-bit samples to /dev/null (with a null output
# and no effect it skips the decoding altogether). The tools are timed as whole processes decoding the file
# $REPEAT times over (sox reads it as that many inputs, ffmpeg loops it),
# best of $RUNS, with the time of the same command on a 0.25 s file of the
# same kind subtracted (start-up and codec set-up), so that their figure is
# their steady decoding speed. The resampler (44100 -> 48000, stereo) is compared at the same
# quality: the codec manager's high quality (libsoxr 20-bit, passband 91.3%)
# against sox `rate -h -b 91.3` and ffmpeg's soxr resampler at precision 20,
# cutoff 0.913; the quick setting against sox `rate -q`.
# Usage: codecs.sh <build dir> [seconds of audio per file, default 60]
# Environment: RUNS (default 3), REPEAT (default 10).
set -euo pipefail
build=$(cd "$1" && pwd)
secs=${2:-60}
RUNS=${RUNS:-3}
REPEAT=${REPEAT:-10}
bench="$build/bin/bench_acm"
[ -x "$bench" ] || { echo "codecs.sh: $bench not built (configure with -DBRISKO_BENCH=ON)" >&2; exit 1; }
for t in sox ffmpeg; do
  command -v "$t" >/dev/null || { echo "codecs.sh: $t not installed" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/brisko-codecs-XXXXXX)
trap 'rm -rf "$dir"' EXIT

# ---- inputs, made by the independent encoders ------------------------------------
# A sweep in each channel plus a little noise: every code path of the codecs.
make_sources() {  # <suffix> <seconds>
  sox -q -n -r 44100 -c 2 -b 16 "$dir/src44$1.wav" synth "$2" sine 200-6000 sine 300-9000 \
      synth "$2" whitenoise amod 0.05 0.9 gain -3
  sox -q -n -r 8000 -c 1 -b 16 "$dir/src8$1.wav" synth "$2" sine 200-3000 synth "$2" whitenoise amod 0.05 0.9 gain -3
}
encode() {  # <suffix>
  local s=$1
  sox -q "$dir/src44$s.wav" -e a-law "$dir/alaw$s.wav"
  sox -q "$dir/src44$s.wav" -e u-law "$dir/mulaw$s.wav"
  sox -q "$dir/src44$s.wav" -e ima-adpcm "$dir/ima$s.wav"
  sox -q "$dir/src44$s.wav" -e ms-adpcm "$dir/msadpcm$s.wav"
  sox -q "$dir/src8$s.wav" -e gsm-full-rate "$dir/gsm$s.wav"
  ffmpeg -nostdin -v error -y -i "$dir/src44$s.wav" -c:a libmp3lame -b:a 128k "$dir/mp3$s.wav"
  sox -q "$dir/src44$s.wav" -e floating-point -b 32 "$dir/float$s.wav"
  cp "$dir/src44$s.wav" "$dir/pcm44$s.wav"
}
make_sources "" "$secs"
make_sources "_short" 0.25
encode ""
encode "_short"

# ---- the codec manager -------------------------------------------------------------------
declare -A ours
while IFS=, read -r name rate; do
  ours[$name]=$rate
done < <(BRISKO_ACM_BENCH_DIR="$dir" "$bench" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
         awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"audio_rate\"" || $i == "audio_rate") c = i; next }
                  c { gsub(/"/, "", $1); print $1 "," $c }')

# ---- the tools -----------------------------------------------------------------------------
now() { echo "${EPOCHREALTIME/,/.}"; }
best_time() {  # command... ; prints the best wall time of $RUNS runs, or "fail"
  local best="" t0 t1 i
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo fail; return; }
    t1=$(now)
    best=$(awk -v a="$t0" -v b="$t1" -v m="$best" 'BEGIN { d = b - a; print (m == "" || d < m) ? d : m }')
  done
  echo "$best"
}
# Seconds of audio per second of a tool decoding <name>.wav $REPEAT times in
# one process, less its time on the short file.
rate_of() {  # <full time> <short time>
  if [ "$1" = fail ] || [ "$2" = fail ]; then echo "n/a"; return; fi
  awk -v f="$1" -v s="$2" -v a="$(awk -v n="$REPEAT" -v t="$secs" 'BEGIN { print n * t - 0.25 }')" \
    'BEGIN { d = f - s; if (d <= 0) print "n/a"; else printf "%.0f", a / d }'
}
sox_rate() {  # <name> [effect...]
  local name=$1 i
  shift
  local files=()
  for ((i = 0; i < REPEAT; i++)); do files+=("$dir/$name.wav"); done
  rate_of "$(best_time sox -q "${files[@]}" -t s16 /dev/null "$@")" \
          "$(best_time sox -q "$dir/${name}_short.wav" -t s16 /dev/null "$@")"
}
ffmpeg_rate() {  # <name> [output option...]
  local name=$1
  shift
  rate_of "$(best_time ffmpeg -nostdin -v error -stream_loop $((REPEAT - 1)) -i "$dir/$name.wav" "$@" -f null -)" \
          "$(best_time ffmpeg -nostdin -v error -i "$dir/${name}_short.wav" "$@" -f null -)"
}
sox_decode() { sox_rate "$1"; }
ffmpeg_decode() { ffmpeg_rate "$1"; }

printf '%-16s %12s %12s %12s   %s\n' "codec" "brisko" "sox" "ffmpeg" "(seconds of audio per second)"
verdict_all=ok
row() {  # <label> <bench name> <sox rate> <ffmpeg rate> <target: faster | sox10>
  local label=$1 ours_rate=${ours[$2]:-n/a} sx=$3 ff=$4 target=$5 verdict
  verdict=$(awk -v o="$ours_rate" -v s="$sx" -v f="$ff" -v t="$target" 'BEGIN {
      if (o == "n/a") { print "no figure"; exit }
      if (t == "faster" || t == "info") {
        best = 0; if (s != "n/a" && s + 0 > best) best = s + 0; if (f != "n/a" && f + 0 > best) best = f + 0
        if (best == 0) { print "no tool figure"; exit }
        if (t == "info") printf "for information (%.2fx the faster tool)", o / best
        else printf "%s (%.2fx the faster tool)", (o + 0 >= best) ? "meets" : "MISSES", o / best
      } else {
        if (s == "n/a") { print "no sox figure"; exit }
        printf "%s (%.2fx sox)", (o + 0 >= 0.9 * s) ? "meets" : "MISSES", o / s
      } }')
  case $verdict in MISSES*) verdict_all=missed ;; esac
  [ "$ours_rate" = n/a ] || ours_rate=$(printf '%.0f' "$ours_rate")
  printf '%-16s %12s %12s %12s   %s\n' "$label" "$ours_rate" "$sx" "$ff" "$verdict"
}
# Every decoder is held to the target (MPEG Layer-3 through libmpg123 against
# ffmpeg alone: sox cannot read it from WAVE).
for c in alaw mulaw ima msadpcm gsm; do
  row "$c" "decode/$c" "$(sox_decode "$c")" "$(ffmpeg_decode "$c")" faster
done
row "mp3 (libmpg123)" decode/mp3 "$(sox_decode mp3)" "$(ffmpeg_decode mp3)" faster
row "float" decode/float "$(sox_decode float)" "$(ffmpeg_decode float)" faster
row "resample hq" resample/hq \
  "$(sox_rate pcm44 rate -h -b 91.3 48000)" \
  "$(ffmpeg_rate pcm44 -af aresample=48000:resampler=soxr:precision=20:cutoff=0.913)" \
  sox10
row "resample quick" resample/quick "$(sox_rate pcm44 rate -q 48000)" "$(ffmpeg_rate pcm44 -af aresample=48000)" info
echo "targets: $verdict_all"
