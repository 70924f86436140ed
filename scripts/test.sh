#!/usr/bin/env bash
# Fresh machine to test results in one command: install, build, run every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
cd build
ctest --output-on-failure -j2 "$@"
