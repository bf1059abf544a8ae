#!/bin/sh
# A manual page renders without a warning from man; 77 (skipped) where man
# is missing. man reports warnings on standard error but exits 0, so the
# check is that nothing was said.
# Usage: man_render.sh PAGE
set -u
command -v man >/dev/null || exit 77
out=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)
[ -z "$out" ] || { printf '%s\n' "$out"; exit 1; }
