#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures the project afresh with Qt's private headers hidden (an empty
# directory mounted over theirs, in a mount namespace of its own) and checks
# that configuring stops and names the package to install.
#   check_qt_private_headers.sh SOURCE_DIR HEADER_DIR [CMAKE ARGUMENTS...]
# Exits 77 (skipped) when it cannot run here, and says why.
set -euo pipefail
source_dir=$1
header_dir=$2
shift 2
skip() { echo "skipped: $*"; exit 77; }

[ -d "$header_dir" ] || skip "no Qt private headers in $header_dir to hide"
[ "$(id -u)" -eq 0 ] || skip "needs root, to hide the headers in a mount namespace of its own"
unshare -m true 2>/dev/null || skip "cannot make a mount namespace here (unshare -m)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/empty"
status=0
out=$(unshare -m --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
    "$scratch/empty" "$header_dir" cmake -S "$source_dir" -B "$scratch/build" "$@" 2>&1) || status=$?
if [ "$status" -eq 0 ]; then
    echo "FAIL: configuring went on without Qt's private headers" >&2
    exit 1
fi
if ! grep -q "install qt6-base-private-dev" <<<"$out"; then
    printf 'FAIL: configuring stopped without naming qt6-base-private-dev:\n%s\n' "$out" >&2
    exit 1
fi
echo "configuring stops and names qt6-base-private-dev"
