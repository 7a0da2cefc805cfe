#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the engine, if any is missing.
set -eu
packages=(build-essential cmake pkg-config python3 libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev
          libsdl2-mixer-dev libgtest-dev fonts-dejavu-core xvfb x11-utils openbox xdotool
          imagemagick libgl1-mesa-dri vim nlohmann-json3-dev neovim clang-format)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
