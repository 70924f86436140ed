/*
 * Hands each picture to a background builder and collects it in a later call; pending_ links
 * start() to the show_pending() that must follow.
 */
#include "tracking/live_pictures.h"

#include <string>
#include <utility>

namespace skelvanto {

void LivePictures::start(long long frame, std::function<void(cv::Mat&)> build) {
    // Without a screen nothing is shown, so there is nothing to build.
    if (host_.has_screen())
        builder_.start([this, build = std::move(build)] { build(picture_); });
    // Set without a screen too, so that show_pending() still asks for the stop key.
    pending_ = true;
    frame_ = frame;
}

bool LivePictures::show_pending() {
    if (!pending_)
        return false;
    // Cleared before the wait, so that a throw from there leaves no picture pending.
    pending_ = false;
    builder_.wait();
    host_.show_live(picture_);
    if ((host_.poll_key(1) & 255) == kStopKey) {
        host_.log_and_scroll("Run ended by " + host_.stop_cause() + " after frame " +
                             std::to_string(frame_) + ".\n");
        return true;
    }
    return false;
}

}  // namespace skelvanto
