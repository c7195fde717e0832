#!/usr/bin/env bash
# Installs the Debian packages named, those that the machine lacks: the one
# way the project's scripts install what they need. Safe to run again.
#
#   scripts/install-packages.sh [--no-recommends] PACKAGE...
#
# --no-recommends leaves out what the packages only recommend.
set -euo pipefail

options=()
if [[ ${1:-} == --no-recommends ]]; then
  options+=(--no-install-recommends)
  shift
fi

missing=()
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${options[@]}" "${missing[@]}"
fi
