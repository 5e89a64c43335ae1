# shellcheck shell=sh
# Sourced by the install checks: each failure is told and counted, and the verdict comes last.
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# finish MESSAGE: status 1 after any failure, otherwise "OK: MESSAGE".
finish() {
    if [ "$failures" -ne 0 ]; then
        exit 1
    fi
    echo "OK: $1"
}
