#!/bin/sh
# The program's command line and its start without a display: --help and --version print and
# succeed, any other argument is refused with status 2, and where no window can open the program
# says so in one line and fails, where Qt alone would abort. None of these opens a window.
program="$1"
version="$2"
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
# shellcheck source-path=SCRIPTDIR source=failures.sh
. "$(dirname "$0")/failures.sh"
lines() {
    wc -l <"$1" | tr -d ' '
}

# run STATUS ENVIRONMENT [ARGUMENT...]: the program under `env ENVIRONMENT`, its status checked.
run() {
    expected="$1"
    environment="$2"
    shift 2
    # shellcheck disable=SC2086 # the environment is several words on purpose
    env $environment "$program" "$@" >"$out" 2>"$err"
    status=$?
    [ "$status" -eq "$expected" ] || fail "env $environment velmora $*: status $status, not $expected"
}

no_display="-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"

# --help and --version need no display.
run 0 "$no_display" --help
grep -q -e '--version' "$out" || fail "--help does not tell of --version"
[ -s "$err" ] && fail "--help wrote to stderr"
run 0 "$no_display" --version
[ "$(cat "$out")" = "velmora $version" ] || fail "--version printed '$(cat "$out")'"

for arguments in "-x" "--helpx" "--help --version" "file.txt" "-platform offscreen"; do
    # shellcheck disable=SC2086 # each case is several words on purpose
    run 2 QT_QPA_PLATFORM=offscreen $arguments
    [ "$(lines "$err")" -eq 1 ] || fail "'$arguments' refused in $(lines "$err") lines, not 1"
    [ -s "$out" ] && fail "'$arguments' wrote to stdout"
done

# No display named, a display that is not there, a platform that does not exist: one line and
# status 1, not Qt's abort (status 134) after a screenful.
for environment in "$no_display" "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:99999" \
    "QT_QPA_PLATFORM=no-such-platform"; do
    run 1 "$environment"
    [ "$(lines "$err")" -eq 1 ] || fail "$environment: $(lines "$err") lines on stderr, not 1"
    grep -q '^velmora: ' "$err" || fail "$environment: the line does not start with 'velmora: '"
    cat "$err"
done

finish "$program answers its command line and starts without a display as it should"
