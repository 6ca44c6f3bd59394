#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing. Safe to re-run: it only calls
# apt-get when something is absent.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
          libfreetype-dev libpng-dev libjpeg-dev fonts-dejavu-core
          libgdal-dev gdal-bin libtinygltf-dev nlohmann-json3-dev libstb-dev)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo_cmd apt-get update -qq
    $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
