#!/usr/bin/env bash
# Whole-process cost benchmark: brisko side by side with paplay, aplay
# (through ALSA's pulse plugin) and sox `play`, in one interleaved run, on the
# same files, through the same real-time pipe sink of a private PulseAudio
# daemon (tests/e2e/lib/pulse.sh). Medians over the rounds of:
#   - first sound: from the start of a run of a 2 s file to the moment the
#     sink took its first sounding frame;
#   - wall time past the end of a 2 s file, with a check that its whole
#     sounding span reached the sink (the tail is intact), and the exit
#     against the moments the sink took its last sounding frame and, on the
#     sink's own clock, played it (the wall time also holds the start, which
#     waits up to one sink block of 23 ms for the sink's next render);
#   - CPU (user + system) of a whole 1 s run;
#   - CPU per second of audio, as the extra CPU of a SECS-second file over
#     a 1 s file of the same kind (start-up and shutdown cancel out), for
#     44.1 kHz stereo 16-bit PCM, IMA ADPCM, and 96 and 192 kHz 8-channel
#     32-bit PCM;
#   - peak resident memory (GNU time's maximum RSS) of the 44.1 kHz stereo runs, and of the 192 kHz ones;
#   - system calls for a 10 s file (strace -c -f, one run);
# then the whole program decoding to ALSA's null PCM (no sound server) against
# sox writing to the same PCM, for every format, in seconds of audio per second.
#
#   bench/player.sh BUILD_DIR [ROUNDS]
# Environment: SECS (default 6) length of the CPU-per-second files;
# BASELINE=path/to/another/brisko adds that binary as a fifth column (a before
# and after in one run); NULL_SECS (default 300) length of the null-PCM files (the 192 kHz 8-channel one: a fifteenth).
set -u
build=$(cd "$1" && pwd)
rounds=${2:-7}
brisko=$build/bin/brisko
here=$(cd "$(dirname "$0")" && pwd)
lib=$here/../tests/e2e/lib
. "$lib/pulse.sh"
. "$lib/alsa.sh"
for t in paplay aplay sox play python3 strace /usr/bin/time; do
    command -v $t >/dev/null || { echo "player bench: $t is missing" >&2; exit 1; }
done
[ -x "$brisko" ] || { echo "player bench: no $brisko" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisko-bench-player.XXXXXX")
trap 'pulse_cleanup; alsa_cleanup; rm -rf "$work"' EXIT
pulse_start "$work/pulse" || exit 1
alsa_pulse_start "$work/alsa"

secs=${SECS:-6}
mk() {  # <name> <seconds> <sox output options...>
    local name=$1 s=$2
    shift 2
    sox -n "$@" "$work/$name.wav" synth "$s" sine 440 sine 660 vol 0.5 2>/dev/null
}
mk tone-2s 2 -r 44100 -c 2 -b 16
for s in 1 "$secs" 10; do
    mk "s16-44k-2ch-${s}s" "$s" -r 44100 -c 2 -b 16
    mk "ima-44k-2ch-${s}s" "$s" -r 44100 -c 2 -e ima-adpcm
    mk "s32-96k-8ch-${s}s" "$s" -r 96000 -c 8 -b 32
    mk "s32-192k-8ch-${s}s" "$s" -r 192000 -c 8 -b 32
done

python3 "$here/player.py" "$rounds" "$work" "$PULSE_CAPTURE" "$secs" "$brisko" "${BASELINE:-}"
rc=$?

# ---- the whole program decoding to ALSA's null PCM, against sox --------------------
pulse_stop
alsa_cleanup
alsa_file_start "$work/alsa-null"
cat >"$ALSA_CONFIG_PATH" <<CONF
pcm.!default { type null }
CONF
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_SERVER=unix:$work/no-server PULSE_CLIENTCONFIG=$work/client.conf
nsecs=${NULL_SECS:-300}
# Seconds of audio per second: the audio's length over the wall time of the
# whole run (start-up and shutdown included; at 300 s of audio they are a
# small part).
mk8() { sox -q -n -r 8000 -c 1 -b 16 "$1" synth "$2" sine 200-3000 gain -3; }
mk44() { sox -q -n -r 44100 -c 2 -b 16 "$1" synth "$2" sine 200-6000 sine 300-9000 gain -3; }
null_files=()
nf() {  # <name> <seconds> <8|44> <sox options...>
    local name=$1 s=$2 src=$3 n
    shift 3
    mk$src "$work/null-src.wav" "$s"
    sox -q "$work/null-src.wav" "$@" "$work/null-$name-$s.wav" || return
    null_files+=("$name:$s")
}
nf s16 "$nsecs" 44
nf u8 "$nsecs" 44 -b 8 -e unsigned
nf s24 "$nsecs" 44 -b 24
nf s32 "$nsecs" 44 -b 32
nf float "$nsecs" 44 -e floating-point -b 32
nf alaw "$nsecs" 44 -e a-law
nf mulaw "$nsecs" 44 -e u-law
nf ima "$nsecs" 44 -e ima-adpcm
nf msadpcm "$nsecs" 44 -e ms-adpcm
nf gsm "$nsecs" 8 -e gsm-full-rate
nf s32-192k-8ch $((nsecs / 15)) 44 -r 192000 -c 8 -b 32
if command -v ffmpeg >/dev/null; then
    mk44 "$work/null-src.wav" "$nsecs"
    ffmpeg -nostdin -v error -y -i "$work/null-src.wav" -c:a libmp3lame -b:a 128k "$work/null-mp3-$nsecs.wav" &&
        null_files+=("mp3:$nsecs")
fi
rm -f "$work/null-src.wav"
python3 - "$work" "$brisko" "${BASELINE:-}" "${null_files[@]}" <<'PY'
import os, subprocess, sys, time
work, brisko, base, items = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
players = [("brisko", [brisko])] + ([("base", [base])] if base else []) + \
          [("sox", ["sox", "-q", None, "-t", "alsa", "default"])]
def wall(cmd, path):
    c = [path if a is None else a for a in cmd] if None in cmd else cmd + [path]
    t0 = time.monotonic()
    r = subprocess.run(c, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return time.monotonic() - t0 if r.returncode == 0 else None
print("\nwhole program to ALSA's null PCM, no sound server (seconds of audio per second, best of 3)")
print(f"{'format':14}" + "".join(f"{n:>10}" for n, _ in players) + "   brisko/sox")
for item in items:
    name, secs = item.split(":")
    secs = float(secs)
    best = {}
    for _ in range(3):
        for n, cmd in players:
            t = wall(cmd, os.path.join(work, f"null-{name}-{secs:.0f}.wav"))
            if t is None:
                best.setdefault(n, None)
                continue
            r = secs / t
            best[n] = max(best.get(n) or 0, r)
    cells = "".join(f"{best[n]:10.0f}" if best.get(n) else f"{'fails':>10}" for n, _ in players)
    ratio = f"{best['brisko'] / best['sox']:.2f}x" if best.get("brisko") and best.get("sox") else "-"
    print(f"{name:14}{cells}   {ratio}")
PY
exit $rc
