# Pass/fail bookkeeping of the end-to-end scripts. Source this file, then:
#
#   fail TEXT      count a failure and print it on stderr
#   pass           count a passed check
#   check CMD...   run CMD; pass when it succeeds, else fail with $what
#   checks_summary NAME
#                  print "NAME: N passed, M failed"; succeeds when none failed
failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if "$@"; then pass; else fail "$what"; fi; }
checks_summary() {
    echo "$1: $passed passed, $failures failed"
    [ "$failures" -eq 0 ]
}
