#!/usr/bin/env bash
# Configures and builds the engine. Usage: scripts/build.sh [BUILD_DIR [CMAKE_OPTION...]]
# An existing build directory is configured again only when options are given.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
if [[ ! -f $build/CMakeCache.txt || $# -gt 0 ]]; then
  cmake -S . -B "$build" "$@" >/dev/null
fi
cmake --build "$build" -j2
