#!/usr/bin/env bash
# The brisko program's start on a hostile machine, with no sound server and
# the null output: too few file descriptors or too little memory for its
# threads end it with exit 1 and one line on stderr (never an abort), and a
# FIFO in the codec manager's place is no codec manager (PCM still plays).
set -u
BRISKO=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/lib/checks.sh"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/brisko-e2e-start.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
no_sound_server "$WORK"
sox -n -r 44100 -c 2 -b 16 -e signed "$WORK/t.wav" synth 0.2 sine 440 vol 0.5 2>/dev/null

# limit ARGS...: runs brisko ARGS under the ulimit option in LIMIT; sets RC
# and ERR (its stderr).
limit() {
    # shellcheck disable=SC2086
    (ulimit $LIMIT && exec timeout 20 "$BRISKO" "$@") >"$WORK/out" 2>"$WORK/err"
    RC=$?
    ERR=$(cat "$WORK/err")
}

# The fewest descriptors the loader starts the program with (it exits 127
# below): the program's own first descriptors then fail. How many the shell
# holds depends on who started the test.
fds=3
while [ "$fds" -lt 64 ]; do
    LIMIT="-n $fds"
    limit --version
    [ "$RC" -ne 127 ] && break
    fds=$((fds + 1))
done

for LIMIT in "-n $fds" "-v 20480"; do
    for form in "plain" "options"; do
        if [ "$form" = plain ]; then limit "$WORK/t.wav"; else limit --device=null "$WORK/t.wav" "$WORK/t.wav"; fi
        what="ulimit $LIMIT, $form form: exit 1 (got $RC)"
        check [ "$RC" -eq 1 ]
        what="ulimit $LIMIT, $form form: one line 'brisko: ...' on stderr (got '$ERR')"
        if [ "$(wc -l <"$WORK/err")" -eq 1 ] && [[ "$ERR" == "brisko: "* ]]; then pass; else fail "$what"; fi
    done
done

# A FIFO named as the codec manager beside the program: its open must not
# wait for a writer.
mkdir -p "$WORK/bin"
cp "$BRISKO" "$WORK/bin/brisko"
mkfifo "$WORK/bin/libbriskoacm.so"
timeout 20 "$WORK/bin/brisko" --device=null "$WORK/t.wav" >"$WORK/out" 2>"$WORK/err"
RC=$?
what="a FIFO in the codec manager's place: the file plays (exit 0, got $RC; $(cat "$WORK/err"))"
check [ "$RC" -eq 0 ]
# The one-file form on the default output (none here): it ends.
timeout 20 "$WORK/bin/brisko" "$WORK/t.wav" >"$WORK/out" 2>"$WORK/err"
RC=$?
what="a FIFO in the codec manager's place: the one-file form ends (exit 0 or 1, got $RC)"
check [ "$RC" -le 1 ]

checks_summary player_start
