#!/usr/bin/env bash
# Configures (once) and builds the engine. Usage: scripts/build.sh [BUILD_DIR [CMAKE_OPTION...]]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
[[ -f $build/CMakeCache.txt ]] || cmake -S . -B "$build" "$@" >/dev/null
cmake --build "$build" -j2
