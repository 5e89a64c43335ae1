#!/bin/sh
# Installs the build into a temporary prefix and checks what lands where, then that the
# installed program starts and keeps running rather than crashing on the way up.
build="$1"
source_dir="$2"
cmake="${3:-cmake}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
# shellcheck source-path=SCRIPTDIR source=failures.sh
. "$(dirname "$0")/failures.sh"

# A DESTDIR left in the environment would move everything away from the prefix.
if ! env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix"; then
    echo "FAIL: cmake --install $build --prefix $prefix"
    exit 1
fi

if [ ! -f "$prefix/bin/velmora" ] || [ ! -x "$prefix/bin/velmora" ]; then
    fail "bin/velmora is not an executable file"
fi

entry="$prefix/share/applications/velmora.desktop"
if [ ! -f "$entry" ]; then
    fail "share/applications/velmora.desktop is missing"
elif ! cmp -s "$entry" "$source_dir/resources/velmora.desktop"; then
    fail "the installed desktop entry differs from resources/velmora.desktop"
fi

# A PNG's width and height are the big-endian words at bytes 16 and 20 of its IHDR chunk.
check_icon() {
    icon="$prefix/share/icons/hicolor/$1x$1/apps/velmora.png"
    if [ ! -f "$icon" ]; then
        fail "${icon#"$prefix"/} is missing"
        return
    fi
    signature="$(od -An -tx1 -N8 "$icon" | tr -d ' \n')"
    [ "$signature" = 89504e470d0a1a0a ] || fail "${icon#"$prefix"/} is not a PNG"
    read -r width height <<SIZE
$(od --endian=big -An -tu4 -j16 -N8 "$icon")
SIZE
    if [ "$width" -ne "$1" ] || [ "$height" -ne "$1" ]; then
        fail "${icon#"$prefix"/} is ${width}x${height}, not $1x$1"
    fi
}
for size in 16 22 24 32 48 64 128 256; do
    check_icon "$size"
done

# Without arguments the program runs until its window is closed, so being killed by timeout
# (124) is the sign that it started; any other status is a crash or a refusal.
if [ -x "$prefix/bin/velmora" ]; then
    QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/velmora"
    status=$?
    [ "$status" -eq 124 ] || fail "installed velmora exited with status $status instead of running"
fi

finish "installed into $prefix as expected"
