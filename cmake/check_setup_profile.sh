#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that `tools/setup run`, which tools/run and tools/test run before
# they build, installs every Debian package this build could not configure
# or compile without: the one holding each pkg-config module that the
# configure run required (read from the build's cache) and each FILE given.
#   check_setup_profile.sh SOURCE_DIR BUILD_DIR [FILE...]
# Exits 77 (skipped) when it cannot run here, and says why.
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
skip() { echo "skipped: $*"; exit 77; }

command -v dpkg-query >/dev/null || skip "dpkg-query is missing: not a Debian system"
files=("$@")
# __pkg_config_arguments_<PREFIX>:INTERNAL=REQUIRED;IMPORTED_TARGET;liblz4
while IFS= read -r arguments; do
    IFS=';' read -ra words <<<"$arguments"
    required=false
    modules=()
    for word in "${words[@]}"; do
        case $word in
        REQUIRED) required=true ;;
        QUIET | IMPORTED_TARGET | GLOBAL | NO_CMAKE_PATH | NO_CMAKE_ENVIRONMENT_PATH) ;;
        *) modules+=("${word%%[<>=]*}") ;;
        esac
    done
    $required || continue
    for module in "${modules[@]}"; do
        pc=$(pkg-config --path "$module") || skip "pkg-config cannot find $module, which the build found"
        files+=("$pc")
    done
done < <(sed -n 's/^__pkg_config_arguments_[A-Za-z0-9_]*:INTERNAL=//p' "$build_dir/CMakeCache.txt")

profile=$("$source_dir/tools/setup" run --list)
missing=()
for file in "${files[@]}"; do
    owners=$(dpkg-query -S "$file" 2>/dev/null || dpkg-query -S "$(realpath "$file")" 2>/dev/null) \
        || skip "$file comes from no Debian package"
    # "pkg-a:amd64, pkg-b: /path"
    owners=$(sed -n 's/: \/.*//p' <<<"$owners" | head -n 1 | tr ',' '\n' | sed 's/^ *//; s/:.*//')
    found=false
    for owner in $owners; do
        grep -qxF "$owner" <<<"$profile" && found=true
    done
    $found || missing+=("$(head -n 1 <<<"$owners") (for $file)")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: tools/setup run does not install what the build needs:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
echo "tools/setup run installs the packages of ${#files[@]} files the build needs"
