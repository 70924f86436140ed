#include "video/preview_frames.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/abandon.h"

namespace skelvanto {

PreviewFrames::PreviewFrames(FrameAccess access) : access_(access) {}

PreviewFrames::~PreviewFrames() {
    {
        std::lock_guard<std::mutex> lock(ahead_.mutex);
        ahead_.stop = true;
    }
    ahead_.generation++;
    ahead_.wake.notify_all();
    if (ahead_.thread.joinable())
        ahead_.thread.join();
}

void PreviewFrames::set_cache_mb(long long mb) {
    const std::size_t bytes = mb > 0 ? static_cast<std::size_t>(mb) << 20 : 0;
    if (bytes == cache_bytes_)
        return;
    stop_read_ahead();
    std::lock_guard<std::mutex> lock(keyframes_mutex_);
    cache_bytes_ = bytes;
    if (keyframes_) {
        keyframes_->set_fast(bytes > 0);
        keyframes_->keep_frames(bytes);
    }
}

// Stops the decoding ahead before its next frame; the caller then waits for the frame in hand
// when it takes `keyframes_mutex_`.
void PreviewFrames::stop_read_ahead() {
    std::lock_guard<std::mutex> lock(ahead_.mutex);
    ahead_.posted = false;
    ahead_.generation++;
}

void PreviewFrames::read_ahead_from(long long n) {
    {
        std::lock_guard<std::mutex> lock(ahead_.mutex);
        ahead_.up_to = n + kReadAhead;
        ahead_.posted = true;
        if (!ahead_.thread.joinable())
            ahead_.thread = std::thread([this] { read_ahead_loop(); });
    }
    ahead_.wake.notify_all();
}

void PreviewFrames::read_ahead_loop() {
    // Below the previews, as the index's thread.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    for (;;) {
        long long up_to = 0;
        std::uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(ahead_.mutex);
            ahead_.busy = false;
            ahead_.idle.notify_all();
            ahead_.wake.wait(lock, [this] { return ahead_.stop || ahead_.posted; });
            if (ahead_.stop)
                return;
            ahead_.posted = false;
            ahead_.busy = true;
            up_to = ahead_.up_to;
            generation = ahead_.generation;
        }
        while (ahead_.generation == generation) {
            std::lock_guard<std::mutex> lock(keyframes_mutex_);
            if (ahead_.generation != generation || !keyframes_)
                break;
            if (keyframes_->decode_ahead(up_to)) {
                decoded_ahead_++;
            } else if (!keyframes_->convert_ahead(kReadAhead)) {
                break;
            }
        }
    }
}

void PreviewFrames::wait_for_read_ahead() {
    std::unique_lock<std::mutex> lock(ahead_.mutex);
    ahead_.idle.wait(lock, [this] { return !ahead_.posted && !ahead_.busy; });
}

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
    stop_read_ahead();
    {
        std::lock_guard<std::mutex> lock(keyframes_mutex_);
        keyframes_.reset();
    }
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
        stop_read_ahead();
        std::optional<cv::Mat> read;
        {
            std::lock_guard<std::mutex> lock(keyframes_mutex_);
            read = from_keyframes(path, n, frame_count);
        }
        last_ = read ? std::move(*read) : from_first_frame(path, n, frame_count);
        shown_ = n;
        if (read && cache_bytes_ > 0)
            read_ahead_from(n);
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
    keyframes_->set_fast(cache_bytes_ > 0);
    keyframes_->keep_frames(cache_bytes_);
    const long long decoded_before = keyframes_->decoded();
    std::optional<cv::Mat> frame;
    if (n <= index->vouched) {
        // Near a damage only a read from the first frame gives what reading in order gives.
        if (keyframes_->near_damage(n))
            return std::nullopt;
        // Going on with the reader from the first frame, when that is no dearer.
        const long long from_entry = n - index->entry_for(n).frame;
        if (reader_ && position_ < n && n - position_ <= from_entry && !keyframes_->is_kept(n))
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
