#!/bin/sh
# Starts velmora on a folder of three files on a virtual X server, inside a private D-Bus
# session with its own accessibility bus, and has read_file_list.py read the file list through
# AT-SPI. Exits 77 (skipped) where the X server, the session bus or pyatspi is missing.
program="$1"
for tool in xvfb-run dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool not installed (packages xvfb, dbus, at-spi2-core): skipped"
        exit 77
    fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "pyatspi not installed (package python3-pyatspi): skipped"
    exit 77
fi
if [ "$2" != "--inside" ]; then
    # -a looks for a free display from a number of its own, so parallel runs do not collide.
    exec xvfb-run -a -n $((100 + $$ % 5000)) dbus-run-session -- sh "$0" "$program" --inside
fi

folder="$(mktemp -d)"
runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$folder" "$runtime_dir"
}
trap cleanup EXIT
for name in a.txt b.txt c.txt; do
    echo "$name" >"$folder/$name"
done
# Qt speaks AT-SPI when a reader is running or when asked to, as here.
XDG_RUNTIME_DIR="$runtime_dir" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb \
    "$program" "$folder" &
pid=$!
/usr/bin/python3 "$(dirname "$0")/read_file_list.py" a.txt b.txt c.txt
