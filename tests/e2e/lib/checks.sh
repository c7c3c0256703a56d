# Pass/fail bookkeeping of the end-to-end scripts. Source this file, then:
#
#   fail TEXT      count a failure and print it on stderr
#   pass           count a passed check
#   check CMD...   run CMD; pass when it succeeds, else fail with $what
#   checks_summary NAME
#                  print "NAME: N passed, M failed"; succeeds when none failed
#   no_sound_server DIR
#                  no sound server reachable: HOME and the runtime directory
#                  in DIR, a server socket that nothing listens on, no
#                  autospawn, no user configuration of any kind
failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if "$@"; then pass; else fail "$what"; fi; }
checks_summary() {
    echo "$1: $passed passed, $failures failed"
    [ "$failures" -eq 0 ]
}
no_sound_server() {
    mkdir -p "$1/home" "$1/run"
    chmod 700 "$1/run"
    printf 'autospawn = no\n' >"$1/client.conf"
    export HOME=$1/home XDG_RUNTIME_DIR=$1/run PULSE_RUNTIME_PATH=$1/run
    export PULSE_SERVER=unix:$1/run/no-server PULSE_CLIENTCONFIG=$1/client.conf
}
