#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/: the program, the
# tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
# The options are given each time: run.sh shares build/ and turns the tests and benchmarks off.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKELVANTO_BUILD_TESTS=ON \
    -DSKELVANTO_BUILD_BENCH=ON >/dev/null
cmake --build build -j2
