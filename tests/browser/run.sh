#!/usr/bin/env bash
# Runs the browser tests: headless Debian Chromium, driven by playwright-core,
# against the given pellix executable. Usage: tests/browser/run.sh PELLIX_BINARY [name filter]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
binary="${1:?usage: tests/browser/run.sh PELLIX_BINARY [name filter]}"
binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"

fail() { echo "browser tests: $1"; echo "0 passed, 1 failed"; exit 1; }
[ -x "$binary" ] || fail "no executable at $binary"
command -v node >/dev/null || fail "node is not installed (run scripts/bootstrap)"
[ -x "${PELLIX_CHROMIUM:-/usr/bin/chromium}" ] || fail "Chromium is not installed at ${PELLIX_CHROMIUM:-/usr/bin/chromium} (run scripts/bootstrap)"
[ -d "$root/node_modules/playwright-core" ] || fail "playwright-core is missing (run scripts/bootstrap, which runs npm ci)"

cd "$root"
exec node "$here/main.mjs" "$binary" "${2:-}"
