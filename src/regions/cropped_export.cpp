#include "regions/cropped_export.h"

#include <filesystem>

#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "common/timestamp.h"
#include "regions/crop.h"
#include "video/video_reader.h"

namespace skelvanto {

ExportResult export_cropped_video(const AppState& s) {
    if (!s.crop_set())
        return {ExportOutcome::NoCrop, {}};
    const std::optional<CropRect> crop = crop_in_force(s);
    if (!crop->usable())
        return {ExportOutcome::UnusableCrop, {}};
    if (s.fps <= 0)
        throw Abandon("frame rate is 0");

    const std::string path = s.vid_dir.value_or(".") + "/Cropped_Video_" + timestamp() + ".avi";
    VideoReader reader(s.filename);
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'),
                           double(s.fps), cv::Size(crop->width(), crop->height()));
    if (!writer.isOpened())
        throw Abandon("cannot write " + path);
    for (long long n = 0; n < s.frames; ++n) {
        const cv::Mat frame = reader.read_next();
        const cv::Mat cut = frame.empty() ? cv::Mat() : cut_to_crop(frame, *crop);
        if (cut.empty()) {
            writer.release();
            std::error_code ec;
            std::filesystem::remove(std::filesystem::u8path(path), ec);
            return {ExportOutcome::UnreadableFrame, {}};
        }
        writer.write(cut);
    }
    return {ExportOutcome::Saved, path};
}

}  // namespace skelvanto
