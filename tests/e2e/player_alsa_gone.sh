#!/usr/bin/env bash
# The brisko program on an ALSA PCM that goes away mid-play (the test
# plugin beside the program, told to fail as an unplugged card does with
# -ENODEV, or with -EBADFD): the play ends within 1 s, exit 1, and -v says
# why.
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/checks.sh"
. "$HERE/lib/wait.sh"
PLUGIN=$(dirname "$BRISKO")/libasound_module_pcm_briskoclock.so
[ -f "$PLUGIN" ] || { echo "player_alsa_gone: no test plugin at $PLUGIN" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-alsagone.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
no_sound_server "$WORK/none"
sox -n -r 44100 -c 2 -b 16 "$WORK/long.wav" synth 4 sine 440 vol 0.5 2>/dev/null
cat >"$WORK/asound.conf" <<CONF
pcm_type.briskoclock { lib "$PLUGIN" }
pcm.gone { type briskoclock file "$WORK/played.raw" control "$WORK/control" }
CONF
export ALSA_CONFIG_PATH=$WORK/asound.conf

for how in unplug badfd; do
    rm -f "$WORK/played.raw" "$WORK/control"
    "$BRISKO" -v -d alsa:gone "$WORK/long.wav" >"$WORK/out" 2>"$WORK/err" &
    pid=$!
    for i in $(seq 300); do
        [ "$(stat -c %s "$WORK/played.raw" 2>/dev/null || echo 0)" -ge 88200 ] && break
        sleep 0.01
    done
    echo "$how" >"$WORK/control"
    t0=$(date +%s%N)
    wait_end "$pid" 5
    ms=$(ms_since "$t0")
    rc=$RC
    [ "$rc" -ne 124 ] || { fail "$how: brisko still ran 5 s after the device went away"; continue; }
    echo "$how: exit $rc after $ms ms: $(tail -n 1 "$WORK/err")"
    [ "$rc" -eq 1 ] && pass || fail "$how: exit $rc, expected 1"
    [ "$ms" -lt 1000 ] && pass || fail "$how: the play ended $ms ms after the device went away"
    grep -qE "No such device|File descriptor in bad state" "$WORK/err" && pass ||
        fail "$how: -v gave no reason: $(head -c 300 "$WORK/err")"
done

checks_summary player_alsa_gone
