#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSKELVANTO_SANITIZE=ON \
    -DSKELVANTO_BUILD_TESTS=ON -DSKELVANTO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j2
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build-asan
# The Debian package is a Release build's: packaging this Debug build with its sanitizer
# runtimes would check nothing the main suite does not.
ctest --output-on-failure -j2 -E '^deb_package$' "$@"
