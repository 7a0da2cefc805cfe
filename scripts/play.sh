#!/usr/bin/env bash
# Installs what is missing, builds the engine and runs a game: a folder holding Main.fe.
# Usage: bash scripts/play.sh [--dev] [GAME_FOLDER [ARGUMENT...]]   (default: the bundled demo, examples/demo)
# The arguments reach the game's script in its argv. --dev runs it in development mode (ORVO_DEV=1:
# a window, reload on save, an error screen, a frame overlay; docs/development-mode.md).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1:-} == --dev ]]; then
  export ORVO_DEV=1
  shift
fi
game=$(cd "${1:-$top/examples/demo}" && pwd)
shift $(( $# > 0 ? 1 : 0 ))
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" build
cd "$game"
exec "$top/build/OrvoEngine" "$@"
