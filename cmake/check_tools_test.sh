#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs tools/test (with tools/build) on a one-test project in a scratch tree,
# on a build directory configured once with -DBUILD_TESTING=OFF: tools/test
# must still build and run the test, not report success for running none.
# tools/setup is replaced by a stub that installs nothing.
#   check_tools_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tools"
cp "$source_dir/tools/test" "$source_dir/tools/build" "$scratch/tools/"
printf '#!/bin/sh\nexit 0\n' >"$scratch/tools/setup"
chmod +x "$scratch/tools/setup"
cat >"$scratch/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(one_test NONE)
include(CTest)
add_test(NAME marks COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/test-ran)
PROJECT

cmake -S "$scratch" -B "$scratch/build" -DBUILD_TESTING=OFF >/dev/null
status=0
out=$("$scratch/tools/test" build 2>&1) || status=$?
if [ "$status" -ne 0 ]; then
    printf 'FAIL: tools/test failed:\n%s\n' "$out" >&2
    exit 1
fi
if [ ! -e "$scratch/build/test-ran" ]; then
    printf 'FAIL: tools/test reported success without running the test:\n%s\n' "$out" >&2
    exit 1
fi
echo "tools/test built and ran the test"
