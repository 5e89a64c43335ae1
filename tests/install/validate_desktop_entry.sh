#!/bin/sh
# Checks the menu entry with desktop-file-validate; exits 77 (skipped) where the tool is missing.
# Its warnings fail too: it exits 0 on them, yet they mark keys that menus treat differently.
entry="$1"
if ! command -v desktop-file-validate >/dev/null 2>&1; then
    echo "desktop-file-validate not installed (package desktop-file-utils): skipped"
    exit 77
fi
output="$(desktop-file-validate "$entry" 2>&1)"
status=$?
[ -n "$output" ] && printf '%s\n' "$output"
if [ "$status" -ne 0 ] || printf '%s\n' "$output" | grep -q -e 'error:' -e 'warning:'; then
    echo "FAIL: $entry is not a valid desktop entry"
    exit 1
fi
echo "OK: $entry"
