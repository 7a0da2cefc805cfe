#!/usr/bin/env bash
# Installs what is missing, builds the engine and runs a game: a folder holding Main.fe.
# Usage: bash scripts/play.sh [GAME_FOLDER]   (default: the bundled demo, examples/demo)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
game=$(cd "${1:-$top/examples/demo}" && pwd)
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" build >/dev/null
cd "$game"
exec "$top/build/OrvoEngine"
