#include "regions/cropped_export.h"

#include "common/abandon.h"
#include "common/complete_files.h"
#include "common/result_file.h"
#include "common/timestamp.h"
#include "regions/crop.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace skelvanto {

ExportResult export_cropped_video(const VideoFacts& s, const std::string& folder,
                                  const Regions& regions) {
    if (!regions.crop_set())
        return {ExportOutcome::NoCrop, {}};
    const std::optional<CropRect> crop = crop_in_force(regions, s.width, s.height);
    if (!crop->usable())
        return {ExportOutcome::UnusableCrop, {}};
    if (s.fps <= 0)
        throw Abandon("frame rate is 0");

    // Written under a temporary name beside the video and given its name only when whole, so a
    // cropped video on disk always holds the whole video; an unfinished one is removed with
    // `file`.
    const ResultName name{folder, "Cropped_Video_" + timestamp(), ".avi"};
    VideoReader reader(s.path);
    PendingFile file(name);
    file.hand_over();
    VideoFileWriter writer;
    if (!writer.open(file.temp_path(), VideoFileWriter::fourcc('X', 'V', 'I', 'D'), double(s.fps),
                     cv::Size(crop->width(), crop->height())))
        throw Abandon("cannot write " + name.path());
    for (long long n = 0; n < s.frames; ++n) {
        const cv::Mat frame = reader.read_next();
        const cv::Mat cut = frame.empty() ? cv::Mat() : cut_to_crop(frame, *crop);
        if (cut.empty())
            return {ExportOutcome::UnreadableFrame, {}};
        writer.write(cut);
    }
    writer.release();
    // The writer does not report a failed write (a full disk); the file shows it.
    if (!avi_file_complete(file.temp_path(), s.frames))
        throw Abandon("the cropped video could not be written completely");
    return {ExportOutcome::Saved, file.commit()};
}

}  // namespace skelvanto
