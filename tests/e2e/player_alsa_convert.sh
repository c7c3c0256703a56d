#!/usr/bin/env bash
# Files in formats an ALSA output does not take play converted to one it
# does: PCMs of the project's test clock plugin, each taking a single format
# and with no `plug` in front, playing in real time. Each file is a 1 kHz
# tone made at test time (sox, ffmpeg); what the PCM played must hold the
# tone at its pitch on every channel and last as long as the file.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/alsa.sh"
. "$HERE/lib/checks.sh"
PLUGIN=$(dirname "$BRISKO")/libasound_module_pcm_briskoclock.so
if [ ! -f "$PLUGIN" ]; then
    echo "player_alsa_convert: skipped, the test clock plugin is not built ($PLUGIN)"
    exit 77
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-convert.XXXXXX")
trap 'alsa_cleanup; rm -rf "$WORK"' EXIT
no_sound_server "$WORK"
alsa_clock_start "$PLUGIN" "$WORK/alsa"

# name | how the file is made (into $f)
files=(
  "48 kHz float|sox -n -r 48000 -c 2 -e float -b 32 \$f synth 0.5 sine 1000 vol 0.5"
  "8 kHz mono|sox -n -r 8000 -c 1 -b 16 \$f synth 0.5 sine 1000 vol 0.5"
  "96 kHz 24-bit|sox -n -r 96000 -c 2 -b 24 \$f synth 0.5 sine 1000 vol 0.5"
  "mu-law|sox -n -r 8000 -c 1 -e mu-law \$f synth 0.5 sine 1000 vol 0.5"
  "A-law 96 kHz (extensible)|sox -n -r 96000 -c 1 -b 16 \$f.src.wav synth 0.5 sine 1000 vol 0.5 && ffmpeg -nostdin -loglevel error -y -i \$f.src.wav -c:a pcm_alaw \$f"
)
# PCM | sample format, channels, rate it takes
pcms=("clock|S16_LE|2|44100" "clock48|S32_LE|1|48000" "float96|FLOAT_LE|2|96000")

i=0
for c in "${files[@]}"; do
    IFS='|' read -r name make <<<"$c"
    i=$((i + 1))
    f=$WORK/in$i.wav
    eval "$make" 2>/dev/null || { fail "$name: the file could not be made"; continue; }
    for p in "${pcms[@]}"; do
        IFS='|' read -r pcm sample channels rate <<<"$p"
        rm -f "$ALSA_CAPTURE"
        timeout -k 2 30 "$BRISKO" -v -d "alsa:$pcm" "$f" >"$WORK/out" 2>"$WORK/err"
        rc=$?
        if [ "$rc" -ne 0 ]; then
            fail "$name on alsa:$pcm: exit $rc: $(head -c 300 "$WORK/err")"
            continue
        fi
        # -v names the conversion, once.
        if [ "$(grep -c "for 'alsa:$pcm'" "$WORK/err")" -ne 1 ] || [ -s "$WORK/out" ]; then
            fail "$name on alsa:$pcm: -v printed: $(head -c 300 "$WORK/out" "$WORK/err")"
        fi
        if python3 "$HERE/lib/tone.py" "$ALSA_CAPTURE" "$sample" "$channels" "$rate" "$f" >"$WORK/tone" 2>&1; then
            pass
        else
            fail "$name on alsa:$pcm: $(tr '\n' ' ' <"$WORK/tone")"
        fi
    done
done

# The file's own format plays as it stands, and -v says nothing of a conversion.
sox -n -r 96000 -c 2 -e float -b 32 "$WORK/own.wav" synth 0.3 sine 1000 vol 0.5 2>/dev/null
rm -f "$ALSA_CAPTURE"
timeout -k 2 30 "$BRISKO" -v -d alsa:float96 "$WORK/own.wav" >"$WORK/out" 2>"$WORK/err"
rc=$?
what="float at 96 kHz on alsa:float96: exit $rc, printed: $(head -c 300 "$WORK/out" "$WORK/err")"
if [ "$rc" -eq 0 ] && [ ! -s "$WORK/out" ] && ! grep -q '→' "$WORK/err"; then pass; else fail "$what"; fi
sox "$WORK/own.wav" -t raw -e float -b 32 "$WORK/own.raw"
what="float at 96 kHz on alsa:float96: the bytes played are not the file's"
check cmp -s "$WORK/own.raw" "$ALSA_CAPTURE"

alsa_cleanup

# A stateful codec joined to itself (--repeat: one stream, the device kept
# open) restarts at the join: the second copy plays exactly as the first.
alsa_file_start "$WORK/alsa-file"
sox -n -r 8000 -c 1 -e gsm-full-rate "$WORK/gsm.wav" synth 0.8 sine 1000 vol 0.6 2>/dev/null
for f in gsm; do
    rm -f "$ALSA_CAPTURE"
    timeout -k 2 30 "$BRISKO" --repeat=1 "$WORK/$f.wav" >"$WORK/out" 2>&1
    rc=$?
    what="$f --repeat=1: exit $rc, printed: $(head -c 300 "$WORK/out")"
    if [ "$rc" -eq 0 ] && [ ! -s "$WORK/out" ]; then pass; else fail "$what"; fi
    what="$f --repeat=1: the second copy differs from the first"
    check python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
h = len(d) // 2
sys.exit(0 if h > 0 and len(d) % 2 == 0 and d[:h] == d[h:] else 1)' "$ALSA_CAPTURE"
done

checks_summary player_alsa_convert
