#include "video/preview_frames.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/abandon.h"

namespace skelvanto {

PreviewFrames::PreviewFrames(FrameAccess access) : access_(access) {}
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
    keyframes_.reset();
    index_build_.reset();
    prepared_.reset();
    keyframes_failed_ = false;
    reader_.reset();
    identity_.reset();
    position_ = 0;
    shown_ = 0;
    last_ = cv::Mat();
}

// A file that cannot be identified is never trusted to be the one read before.
void PreviewFrames::take_up(const std::string& path) {
    const std::optional<Identity> now = identify(path);
    if (now && identity_ && *now == *identity_)
        return;
    forget();
    identity_ = now;
    if (access_ != FrameAccess::FromKeyframes || !now)
        return;
    prepared_ = std::make_shared<Prepared>();
    index_build_ = std::make_unique<PacketIndexBuild>(
        path, [prepared = prepared_, path](std::shared_ptr<const PacketIndex> index) {
            if (index->vouched == 0)
                return;
            auto reader = std::make_unique<KeyframeReader>(path, std::move(index));
            if (!reader->open())
                return;
            std::lock_guard<std::mutex> lock(prepared->mutex);
            prepared->reader = std::move(reader);
        });
}

std::shared_ptr<const PacketIndex> PreviewFrames::index_of(const std::string& path) {
    take_up(path);
    return index_build_ ? index_build_->wait() : nullptr;
}

cv::Mat PreviewFrames::frame(const std::string& path, long long n, long long frame_count) {
    take_up(path);
    if (n != shown_) {
        std::optional<cv::Mat> read = from_keyframes(path, n, frame_count);
        last_ = read ? std::move(*read) : from_first_frame(path, n, frame_count);
        shown_ = n;
    }
    return last_.empty() ? cv::Mat() : last_.clone();
}

// Frame n through the index, when it is ready and can tell; nullopt sends the caller to the
// reader from the first frame.
std::optional<cv::Mat> PreviewFrames::from_keyframes(const std::string& path, long long n,
                                                     long long frame_count) {
    const std::shared_ptr<const PacketIndex> index =
        index_build_ && !keyframes_failed_ ? index_build_->ready() : nullptr;
    if (!index || index->vouched == 0)
        return std::nullopt;
    if (!keyframes_) {
        std::lock_guard<std::mutex> lock(prepared_->mutex);
        keyframes_ = std::move(prepared_->reader);
    }
    if (!keyframes_)
        keyframes_ = std::make_unique<KeyframeReader>(path, index);
    const long long decoded_before = keyframes_->decoded();
    std::optional<cv::Mat> frame;
    if (n <= index->vouched) {
        // Near a damage only a read from the first frame gives what reading in order gives.
        if (keyframes_->near_damage(n))
            return std::nullopt;
        // Going on with the reader from the first frame, when that is no dearer.
        const long long from_entry = n - index->entry_for(n).frame;
        if (reader_ && position_ < n && n - position_ <= from_entry)
            return std::nullopt;
        frame = keyframes_->frame(n);
    } else if (keyframes_->ends_after_last_frame()) {
        // Read from the first frame, the frames after the last one, up to n, are all missing.
        const long long last = index->vouched;
        decoded_ += keyframes_->decoded() - decoded_before;
        if (n - 1 >= std::max(last + 1, frame_count))
            throw Abandon("the frame cannot be read");
        return cv::Mat();
    }
    decoded_ += keyframes_->decoded() - decoded_before;
    // A damage found on the way sends this frame to the first frame, and keeps the keyframes for
    // the rest of the file; any other refusal means the file does not decode as its index says.
    if (!frame && !(n <= index->vouched && keyframes_->near_damage(n))) {
        keyframes_failed_ = true;
        keyframes_.reset();
    }
    return frame;
}

cv::Mat PreviewFrames::from_first_frame(const std::string& path, long long n,
                                        long long frame_count) {
    if (!reader_ || n <= position_) {
        reader_ = std::make_unique<VideoReader>(path);
        position_ = 0;
    }
    cv::Mat last;
    while (position_ < n) {
        cv::Mat read = reader_->read_next();
        ++position_;
        ++decoded_;
        if (position_ < n) {
            check_dropped_frame(read, position_, frame_count);
            continue;
        }
        last = read;
    }
    return last;
}

}  // namespace skelvanto
