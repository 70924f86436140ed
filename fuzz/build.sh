#!/usr/bin/env bash
# Builds the libFuzzer target for the control-text parsers and number printing into
# build-fuzz/control_text_fuzz (beside build/, git-ignored). Needs clang-14 and
# libclang-rt-14-dev (libFuzzer and the sanitizer runtimes), which scripts/install-deps.sh --tests
# installs.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cxx="${FUZZ_CXX:-clang++-14}"

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "build.sh: $cxx not found; install the Debian packages clang-14 and libclang-rt-14-dev" >&2
    exit 1
fi

out="$root/build-fuzz"
mkdir -p "$out"

"$cxx" -std=c++20 -g -O1 \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -Wall -Wextra \
    -I"$root/src" \
    "$root/fuzz/control_text_fuzz.cpp" \
    "$root/src/common/control_text.cpp" \
    "$root/src/common/number_text.cpp" \
    -o "$out/control_text_fuzz"

echo "built $out/control_text_fuzz"
