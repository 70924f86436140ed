#pragma once

#include <functional>

#include <opencv2/core.hpp>

#include "common/background_task.h"
#include "tracking/run_host.h"

namespace skelvanto {

// The live pictures of a tracking run: each processed frame's picture is built on a worker
// thread while the run segments the next scheduled frame, and only the run's thread shows it and
// asks for the stop key.
//
// The ordering rule: everything the run records happens in the order of a run without the
// worker. The picture of a frame is shown, and the key asked for, before anything of a later
// frame is recorded, written or reported as a failure; a failure in building the picture comes
// before all of them. The run keeps it by calling show_pending() before it records anything of
// the next frame, and by holding back a failure of that frame's earlier steps until then.
class LivePictures {
  public:
    explicit LivePictures(RunHost& host) : host_(host) {}

    // Starts building the picture of `frame`. The job writes the picture into the Mat it is
    // given (the same one every time, so its memory is reused) and may read only what stays as
    // it is until the picture has been shown. A picture started earlier must have been shown.
    void start(long long frame, std::function<void(cv::Mat&)> build);

    // A picture is being built and has not been shown yet.
    bool pending() const { return pending_; }
    // The frame of the pending picture.
    long long frame() const { return frame_; }

    // Waits for the pending picture, shows it and asks for the stop key; true when the key was
    // pressed, which is then said in the log. Throws what building the picture threw. Without
    // a pending picture: false at once.
    bool show_pending();

    // The CPU time spent building pictures so far.
    double cpu_seconds() { return builder_.cpu_seconds(); }

  private:
    RunHost& host_;
    cv::Mat picture_;
    BackgroundTask builder_;  // after picture_, so that it waits for its job before picture_ goes
    bool pending_ = false;
    long long frame_ = 0;
};

}  // namespace skelvanto
