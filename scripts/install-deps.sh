#!/usr/bin/env bash
# Installs every Debian package that the build, the program, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qt6-base-dev libqcustomplot-dev
    libopencv-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev ffmpeg
    libxlsxwriter-dev libtomlplusplus-dev
    libfontconfig-dev fonts-liberation2 fonts-tlwg-purisa
    googletest libgtest-dev libgmock-dev libzip-dev
    xvfb xauth x11-utils
    poppler-utils locales
    clang-14 libclang-rt-14-dev
    slurm-wlm munge snakemake parallel python3
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q "${missing[@]}"
fi

# A decimal-comma locale, so that the tests can show that no number text depends on the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
