#include "video/preview_frames.h"

#include <sys/stat.h>

namespace skelvanto {

PreviewFrames::PreviewFrames() = default;
PreviewFrames::~PreviewFrames() = default;

std::optional<PreviewFrames::Identity> PreviewFrames::identify(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    Identity id;
    id.path = path;
    id.device = static_cast<std::uintmax_t>(info.st_dev);
    id.inode = static_cast<std::uintmax_t>(info.st_ino);
    id.size = static_cast<std::uintmax_t>(info.st_size);
    id.modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return id;
}

void PreviewFrames::forget() {
    reader_.reset();
    identity_.reset();
    position_ = 0;
    last_ = cv::Mat();
}

cv::Mat PreviewFrames::frame(const std::string& path, long long n, long long frame_count) {
    const std::optional<Identity> now = identify(path);
    // A file that cannot be identified is never trusted to be the one read before.
    const bool same_file = now && identity_ && *now == *identity_;
    if (!same_file || !reader_ || n < position_) {
        forget();
        reader_ = std::make_unique<VideoReader>(path);
        identity_ = now;
    }
    while (position_ < n) {
        cv::Mat read = reader_->read_next();
        ++position_;
        ++decoded_;
        if (position_ < n) {
            check_dropped_frame(read, position_, frame_count);
            continue;
        }
        last_ = read;
    }
    return last_.empty() ? cv::Mat() : last_.clone();
}

}  // namespace skelvanto
