#pragma once

#include <string>

#include "regions/crop.h"
#include "video/open_video.h"

namespace skelvanto {

enum class ExportOutcome {
    Saved,
    NoCrop,           // no crop in force: nothing to do
    UnusableCrop,     // the crop in force is empty or inverted
    UnreadableFrame,  // the video ended before its frame count; the unfinished file is removed
};

struct ExportResult {
    ExportOutcome outcome = ExportOutcome::NoCrop;
    std::string path;  // the cropped video, when saved
};

// Writes every frame of the opened video, cut to the crop in force, into
// "Cropped_Video_<timestamp>.avi" in `folder` (the video's) (XVID at the whole-number frame rate,
// the crop's size). When that name is taken the file gets "_2", "_3", ... before the extension; it
// never replaces a file. A cropped video left on disk always holds the whole video. Throws Abandon
// when the file cannot be written completely (missing folder, no permission, full disk), leaving
// nothing behind.
ExportResult export_cropped_video(const VideoFacts& video, const std::string& folder,
                                  const Regions& regions);

}  // namespace skelvanto
