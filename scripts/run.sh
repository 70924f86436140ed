#!/usr/bin/env bash
# Fresh machine to a running program in one command: install, build, write a sample video into
# build/sample/, and start Skelvanto there, so that "Open Video" starts in the sample's folder.
# Only what building and running need is installed and built: the tests need GoogleTest and
# more, which ./scripts/test.sh adds (it builds into the same build/ and turns the tests back on).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKELVANTO_BUILD_TESTS=OFF \
    -DSKELVANTO_BUILD_BENCH=OFF >/dev/null
cmake --build build -j2
mkdir -p build/sample
if [ ! -f build/sample/sample.avi ]; then
    ./build/tools/make_sample_video build/sample/sample.avi
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Skelvanto needs a graphical display, and none is set (DISPLAY is empty)." >&2
    echo "On a desktop, run this from a terminal inside the session; on a machine without" >&2
    echo "a screen, start it in a virtual one:" >&2
    echo "    xvfb-run -s '-screen 0 1920x1080x24' ./scripts/run.sh" >&2
    exit 1
fi
cd build/sample
exec ../src/Tracking_Gui
