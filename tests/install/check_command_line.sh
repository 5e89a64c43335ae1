#!/bin/sh
# The program's command line and its start without a display: --help and --version print and
# succeed, unknown options are refused with status 2, folders to open and Qt's own options open
# the window, and where no window can open the program says so in one line and fails, where Qt
# alone would abort.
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

# --help (-h) and --version need no display; Qt's own options are let through to Qt.
for help in --help -h "-platform offscreen --help"; do
    # shellcheck disable=SC2086 # each case is several words on purpose
    run 0 "$no_display" $help
    grep -q -e '--version' "$out" || fail "$help does not tell of --version"
    [ -s "$err" ] && fail "$help wrote to stderr"
done
run 0 "$no_display" --version
[ "$(cat "$out")" = "velmora $version" ] || fail "--version printed '$(cat "$out")'"

# An unknown option, an option without its value, a third folder: one Russian line, status 2.
for arguments in "-x" "--helpx" "-platform" "a b c"; do
    # shellcheck disable=SC2086 # each case is several words on purpose
    run 2 QT_QPA_PLATFORM=offscreen $arguments
    [ "$(lines "$err")" -eq 1 ] || fail "'$arguments' refused in $(lines "$err") lines, not 1"
    grep -q 'справка: velmora --help' "$err" || fail "'$arguments' refused with '$(cat "$err")'"
    [ -s "$out" ] && fail "'$arguments' wrote to stdout"
done

# Folders to open, with Qt's options among them: the window opens and runs until it is closed
# (here: killed by timeout, status 124). A folder that is not there is told in one line. The
# five windows run at the same time, each told into files of its own, so they cost one timeout.
runtime_dir="$(mktemp -d)"
told="$(mktemp -d)"
trap 'rm -f "$out" "$err"; rm -rf "$runtime_dir" "$told"' EXIT
opened="env XDG_RUNTIME_DIR=$runtime_dir QT_QPA_PLATFORM=offscreen timeout 3"
# A folder whose name is not UTF-8 (cp1251) opens as any other.
cp1251="$runtime_dir/$(printf '\317\360\350\342\345\362')"
mkdir "$cp1251"
set -- "$runtime_dir" "$runtime_dir /" "-style fusion -session restored $runtime_dir" \
    "$runtime_dir/missing" "$cp1251"
window=0
for folders in "$@"; do
    window=$((window + 1))
    # shellcheck disable=SC2086 # each case is several words on purpose
    (
        $opened "$program" $folders >"$told/out$window" 2>"$told/err$window"
        echo $? >"$told/status$window"
    ) &
done
wait
window=0
for folders in "$@"; do
    window=$((window + 1))
    status="$(cat "$told/status$window")"
    [ "$status" -eq 124 ] || fail "velmora $folders: status $status instead of running"
    if [ "$folders" = "$runtime_dir/missing" ]; then
        [ "$(grep -c "^velmora: папка «$folders» не открыта" "$told/err$window")" -eq 1 ] ||
            fail "velmora with a missing folder told '$(cat "$told/err$window")'"
    elif grep -q '^velmora: ' "$told/err$window"; then
        fail "velmora $folders: $(cat "$told/err$window")"
    fi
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
