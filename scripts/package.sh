#!/usr/bin/env bash
# Builds the Debian package skelvanto_<version>_<arch>.deb and prints its path.
#
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR is the build tree to package, configured here when it is not yet: a Release build of
# the programs alone (default build-deb/ in the repository). It is built before CPack installs it
# into the package. OUT_DIR receives the .deb (default BUILD_DIR). Install the package with
#   sudo apt install ./skelvanto_<version>_<arch>.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-deb}")
out=$(realpath -m "${2:-$build}")

# What building the programs and computing the package's dependencies need.
"$root/scripts/install-deps.sh" >&2

if [ ! -f "$build/CMakeCache.txt" ]; then
    launcher=()
    if command -v ccache >/dev/null; then
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSKELVANTO_BUILD_TESTS=OFF \
        -DSKELVANTO_BUILD_BENCH=OFF "${launcher[@]}" >&2
fi
# Everything, as CPack would build it before installing: its own build would not run on two cores.
cmake --build "$build" -j2 >&2
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >&2)
# CPack's own working folder, which the package was made in.
rm -rf "$out/_CPack_Packages"

name=$(sed -n 's/^set(CPACK_DEBIAN_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
if [ -z "$name" ] || [ ! -f "$out/$name" ]; then
    echo "package.sh: CPack wrote no ${name:-.deb} into $out" >&2
    exit 1
fi
echo "$out/$name"
