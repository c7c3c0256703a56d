# Bounded waits of the end-to-end scripts and benches. Source this file, then:
#
#   wait_end PID LIMIT_S
#                  wait at most LIMIT_S seconds for PID (a child) to end; sets
#                  RC to its exit status, or to 124 after killing it
#   wait_capture BYTES [LIMIT_S]
#                  wait at most LIMIT_S (default 10) seconds until the sink's
#                  capture has grown by BYTES from now; fails on the deadline
#                  (pulse_capture_size comes from pulse.sh or pipewire.sh)
#   ms_since NS    milliseconds since NS (a date +%s%N)
wait_end() {
    local i
    for i in $(seq $(($2 * 50))); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.02
    done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL "$1"
        wait "$1" 2>/dev/null
        RC=124
    else
        wait "$1"
        RC=$?
    fi
}
wait_capture() {
    local want=$(($(pulse_capture_size) + $1)) i
    for i in $(seq $((${2:-10} * 100))); do
        [ "$(pulse_capture_size)" -ge "$want" ] && return 0
        sleep 0.01
    done
    return 1
}
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
