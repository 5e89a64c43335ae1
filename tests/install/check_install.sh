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

# The menu entry and the software centre's metadata are valid, and they agree: the metadata
# launches that entry, which runs the installed program under the same name, categories and icon.
metainfo="$prefix/share/metainfo/example.velmora.Velmora.metainfo.xml"
if [ ! -f "$metainfo" ]; then
    fail "share/metainfo/example.velmora.Velmora.metainfo.xml is missing"
elif ! command -v appstreamcli >/dev/null 2>&1; then
    fail "appstreamcli (package appstream) is not installed: make test installs it"
else
    # Offline: the screenshot and the home page are not fetched.
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects $metainfo"
    launched="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")"
    [ "$launched" = "$(basename "$entry")" ] ||
        fail "the metadata launches '$launched', not $(basename "$entry")"
    [ "$(sed -n 's:.*<name>\(.*\)</name>.*:\1:p' "$metainfo")" = \
        "$(sed -n 's/^Name=//p' "$entry")" ] || fail "the metadata and the entry differ in name"
    [ "$(sed -n 's:.*<category>\(.*\)</category>.*:\1;:p' "$metainfo" | tr -d '\n')" = \
        "$(sed -n 's/^Categories=//p' "$entry")" ] ||
        fail "the metadata and the entry differ in categories"
    [ "$(sed -n 's:.*<binary>\(.*\)</binary>.*:\1:p' "$metainfo")" = \
        "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")" ] ||
        fail "the metadata and the entry run different programs"
fi
if [ -f "$entry" ]; then
    sh "$source_dir/tests/install/validate_desktop_entry.sh" "$entry" >/dev/null ||
        fail "desktop-file-validate rejects the installed entry"
    grep -q '^Exec=velmora %f$' "$entry" || fail "the entry does not pass a folder to velmora"
    grep -q '^MimeType=.*inode/directory;' "$entry" || fail "the entry does not open folders"
fi
svg="$prefix/share/icons/hicolor/scalable/apps/velmora.svg"
grep -q '<svg' "$svg" 2>/dev/null || fail "share/icons/hicolor/scalable/apps/velmora.svg is missing"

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

# gzip -9n, as Debian wants: a valid stream whose header holds neither the file's name (flag
# bit 3) nor a time stamp (bytes 4 to 7), so the same text always gives the same bytes.
check_gzip() {
    file="$prefix/$1"
    if [ ! -f "$file" ]; then
        fail "$1 is missing"
        return 1
    fi
    gzip -t "$file" || fail "$1 is not a gzip file"
    flags="$(od -An -tu1 -j3 -N1 "$file" | tr -d ' ')"
    stamp="$(od -An -tu4 -j4 -N4 "$file" | tr -d ' ')"
    if [ $((flags & 8)) -ne 0 ] || [ "$stamp" -ne 0 ]; then
        fail "$1 is compressed with a name or a time stamp inside"
    fi
}

# The version the program tells is the one its manual pages and changelog name.
version="$(QT_QPA_PLATFORM=offscreen "$prefix/bin/velmora" --version | sed -n 's/^velmora //p')"
[ -n "$version" ] || fail "installed velmora --version tells no version"

for page in share/man/man1/velmora.1.gz share/man/ru/man1/velmora.1.gz; do
    check_gzip "$page" || continue
    gzip -dc "$prefix/$page" | grep -q "^\.TH VELMORA 1 [^ ]* \"velmora $version\"" ||
        fail "$page does not name velmora $version"
    for word in C: H: D: /media /run/media /mnt Alt+F4 --help --version -platform Shift+Tab \
        /usr/share/applications/velmora.desktop /usr/share/metainfo; do
        gzip -dc "$prefix/$page" | sed 's/\\-/-/g' | grep -q -F -e "$word" ||
            fail "$page does not mention $word"
    done
    # The sections a manual page ends with: the files it installs, and where to read on.
    for section in 'FILES|ФАЙЛЫ' 'SEE ALSO|"СМ. ТАКЖЕ"'; do
        gzip -dc "$prefix/$page" | grep -q -E "^\.SH ($section)\$" ||
            fail "$page has no section $section"
    done
    # man renders the page without a complaint, where man is installed.
    if command -v man >/dev/null 2>&1; then
        complaints="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/$page" \
            2>&1 >/dev/null)"
        [ -z "$complaints" ] || fail "$page: $complaints"
    fi
done

if check_gzip share/doc/velmora/changelog.gz; then
    gzip -dc "$prefix/share/doc/velmora/changelog.gz" | head -n 1 |
        grep -q "^velmora ($version) " || fail "the changelog's latest entry is not $version"
fi
copyright="$prefix/share/doc/velmora/copyright"
if [ ! -f "$copyright" ]; then
    fail "share/doc/velmora/copyright is missing"
elif [ "$(head -n 1 "$copyright")" != \
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]; then
    fail "share/doc/velmora/copyright is not in the machine-readable format"
fi

# Without arguments the program runs until its window is closed, so being killed by timeout
# (124) is the sign that it started; any other status is a crash or a refusal.
if [ -x "$prefix/bin/velmora" ]; then
    QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/velmora"
    status=$?
    [ "$status" -eq 124 ] || fail "installed velmora exited with status $status instead of running"
fi

finish "installed into $prefix as expected"
