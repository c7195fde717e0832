#!/usr/bin/env bash
# Installs the Debian packages that the Windows x64 build and its tests need
# (the MinGW-w64 cross compiler, Wine, GoogleTest's sources), when the machine
# lacks them. Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(cmake ninja-build gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
          binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64 googletest
          util-linux "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  # Console programs under Wine need none of its recommended extras (fonts,
  # sound, desktop integration).
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi
