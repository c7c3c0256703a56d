#!/usr/bin/env bash
# The shared libraries the brisko program loads: the codec manager always;
# each codec's library only for a file that needs it (GSM 6.10 decodes
# without libgsm); libasound only when no sound server answers. The dynamic linker's own record (LD_DEBUG=files)
# lists every library the process mapped, at start-up and later.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/pulse.sh"
. "$HERE/lib/alsa.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-libs.XXXXXX")
trap 'pulse_cleanup; alsa_cleanup; rm -rf "$WORK"' EXIT
. "$HERE/lib/checks.sh"

sox -n -r 44100 -c 2 -b 16 "$WORK/pcm.wav" synth 0.3 sine 440 vol 0.5 2>/dev/null
sox -n -r 8000 -c 1 -b 16 "$WORK/src8.wav" synth 0.3 sine 440 vol 0.5 2>/dev/null
sox "$WORK/src8.wav" -e gsm-full-rate "$WORK/gsm.wav" 2>/dev/null
sox "$WORK/pcm.wav" -e ima-adpcm "$WORK/ima.wav" 2>/dev/null
ffmpeg -nostdin -v error -y -i "$WORK/pcm.wav" -c:a libmp3lame -b:a 128k "$WORK/mp3.wav"

# Runs brisko on FILE; leaves the sonames it loaded, one a line, in $WORK/loaded.
loaded_by() {
    rm -f "$WORK"/ld.*
    LD_DEBUG=files LD_DEBUG_OUTPUT=$WORK/ld timeout -k 2 30 "$BRISKO" "$1" >"$WORK/out" 2>&1
    RC=$?
    cat "$WORK"/ld.* 2>/dev/null | sed -n 's/.*file=\([^ ]*\) .*\[0\];  \(needed\|dynamically loaded\).*/\1/p' |
        sed 's|.*/||' | sort -u >"$WORK/loaded"
}

# expect CASE FILE LOADED... -- NOT_LOADED...
expect() {
    local name=$1 file=$2 want=1 lib
    shift 2
    loaded_by "$file"
    if [ "$RC" -ne 0 ] || [ -s "$WORK/out" ]; then
        fail "$name: exit $RC, output: $(head -c 300 "$WORK/out")"
        return
    fi
    [ -s "$WORK/loaded" ] || { fail "$name: the dynamic linker recorded nothing"; return; }
    for lib in "$@"; do
        if [ "$lib" = -- ]; then want=0; continue; fi
        if grep -q "^$lib" "$WORK/loaded"; then
            [ "$want" = 1 ] && pass || fail "$name: $lib was loaded"
        else
            [ "$want" = 0 ] && pass || fail "$name: $lib was not loaded (loaded: $(tr '\n' ' ' <"$WORK/loaded"))"
        fi
    done
}

# libmpg123 is not among them: libpulse maps it anyway (through libsndfile).
codecs="libsoxr libgsm libgomp"
pulse_start "$WORK/pulse" || { echo "player_libraries: no private PulseAudio daemon" >&2; exit 1; }
expect "PCM through the server" "$WORK/pcm.wav" libbriskoacm libpulse -- $codecs libasound
expect "IMA ADPCM through the server" "$WORK/ima.wav" libbriskoacm -- $codecs libasound
expect "GSM 6.10 through the server" "$WORK/gsm.wav" libbriskoacm -- $codecs libasound
expect "MPEG Layer-3 through the server" "$WORK/mp3.wav" libbriskoacm libmpg123 -- libsoxr libgsm libgomp libasound
pulse_stop

# No server: ALSA, whose default PCM writes to a file.
alsa_file_start "$WORK/alsa"
no_sound_server "$WORK"
expect "PCM through ALSA" "$WORK/pcm.wav" libbriskoacm libasound -- $codecs
[ "$(alsa_capture_size)" -gt 0 ] && pass || fail "PCM through ALSA: nothing reached the file PCM"

checks_summary player_libraries
