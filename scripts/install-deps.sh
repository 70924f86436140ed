#!/usr/bin/env bash
# Installs the Debian packages Skelvanto needs:
#   ./scripts/install-deps.sh           building and running the program (what run.sh needs)
#   ./scripts/install-deps.sh --tests   that, plus the tests, the benchmarks and the fuzzer
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

# The window, the command line and the sample-video maker: the compiler and build tools, the
# libraries they link (libzip packs the xlsx workbook), the fonts the frames and the crop editor
# draw with, xvfb-run, which the README offers for a machine without a display, and
# dpkg-shlibdeps, which scripts/package.sh computes the package's dependencies with.
program_packages=(
    g++ cmake make pkg-config
    qt6-base-dev libqcustomplot-dev
    libopencv-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    libxlsxwriter-dev libtomlplusplus-dev libzip-dev
    libfontconfig-dev fonts-liberation2 fonts-tlwg-purisa
    xvfb xauth
    dpkg-dev
)

# Only the tests and the tools around them use these: GoogleTest, the ffmpeg tool that makes the
# tests' and the benchmark's H.264 and MPEG-4 videos, poppler's pdftoppm for the PDFs, a
# decimal-comma locale, clang for the fuzzer, Slurm, munge, Snakemake and GNU parallel for the
# cluster files, Chromium driven by Selenium for the batch report, xmllint for the TrackMate
# export, and the Debian package's tools (dpkg-shlibdeps, lintian, desktop-file-validate, man).
test_packages=(
    googletest libgtest-dev libgmock-dev
    ffmpeg poppler-utils locales x11-utils
    clang-14 libclang-rt-14-dev
    slurm-wlm munge snakemake parallel python3
    chromium chromium-driver python3-selenium
    libxml2-utils dpkg-dev lintian desktop-file-utils man-db
)

case "${1:-}" in
    "") with_tests=false ;;
    --tests) with_tests=true ;;
    *)
        echo "usage: $0 [--tests]" >&2
        exit 2
        ;;
esac

packages=("${program_packages[@]}")
if $with_tests; then
    packages+=("${test_packages[@]}")
fi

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
if $with_tests && ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
