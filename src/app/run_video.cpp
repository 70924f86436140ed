#include "app/actions.h"
#include "app/main_window.h"

namespace skelvanto {

void RunVideo(MainWindow& w) {
    // Without an opened video a run does nothing at all: no folder, no reader, no log line.
    if (w.state.filename.empty()) return;
    emit w.runStarted();
    // The frame loop itself (reading, segmenting, tracking, display) is not built yet.
}

}  // namespace skelvanto
