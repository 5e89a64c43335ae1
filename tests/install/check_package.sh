#!/bin/sh
# Builds the Debian package from the finished build into a temporary folder and checks it with
# lintian: no error, no warning. Exits 77 (skipped) where lintian is not installed.
build="$1"
cpack="${2:-cpack}"
if ! command -v lintian >/dev/null 2>&1; then
    echo "lintian not installed (package lintian): skipped"
    exit 77
fi
packages="$(mktemp -d)"
trap 'rm -rf "$packages"' EXIT
if ! "$cpack" -B "$packages" --config "$build/CPackConfig.cmake" >"$packages/cpack.log" 2>&1; then
    cat "$packages/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
# lintian warns on stderr that it runs as root; that says nothing of the package.
if ! lintian --fail-on error,warning "$packages"/velmora_*.deb 2>/dev/null; then
    echo "FAIL: lintian finds errors or warnings in the package"
    exit 1
fi
echo "OK: lintian passes $(basename "$packages"/velmora_*.deb)"
