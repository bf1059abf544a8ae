#!/usr/bin/env bash
# Makes sure the packages the build and the tests need are installed: with
# apt-get when running as root, otherwise by saying in one line what is missing.
# Usage: scripts/deps.sh [extra-package...]
set -euo pipefail

packages=(g++ clang cmake make libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
          libclang-rt-14-dev valgrind "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "Please install these packages first: ${missing[*]} (for example: sudo apt-get install ${missing[*]})" >&2
    exit 1
fi
