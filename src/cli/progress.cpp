#include "cli/progress.h"

#include <cmath>
#include <utility>

#include "cli/command.h"
#include "common/number_text.h"

namespace skelvanto::cli {

ProgressStyle progress_style(const std::string& text, bool terminal) {
    if (text == "auto")
        return terminal ? ProgressStyle::Bar : ProgressStyle::JsonLines;
    if (text == "bar")
        return ProgressStyle::Bar;
    if (text == "jsonl")
        return ProgressStyle::JsonLines;
    if (text == "none")
        return ProgressStyle::None;
    throw CommandFailure{kExitUsage, "--progress " + text + ": expected auto, bar, jsonl or none"};
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

Progress::Progress(ProgressStyle style, std::string video, long long total_frames, std::FILE* out)
    : style_(style), video_(std::move(video)), total_(total_frames), out_(out) {}

void Progress::frame_done() {
    ++done_;
    draw(done_ == total_);
}

namespace {

// "1:02:03" or "2:03"
std::string clock_text(double seconds) {
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

void Progress::draw(bool force) {
    if (style_ == ProgressStyle::None)
        return;
    const Clock::time_point now = Clock::now();
    const auto interval = style_ == ProgressStyle::Bar ? std::chrono::milliseconds(100)
                                                       : std::chrono::milliseconds(1000);
    if (!force && now - last_drawn_ < interval)
        return;
    last_drawn_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? double(done_) / elapsed : 0.0;
    const double left = fps > 0 ? double(std::max(0LL, total_ - done_)) / fps : 0.0;
    if (style_ == ProgressStyle::JsonLines) {
        std::fprintf(out_,
                     "{\"event\":\"frames\",\"video\":%s,\"frame\":%lld,\"frames\":%lld,"
                     "\"fps\":%.1f,\"left_s\":%.1f}\n",
                     json_string(video_).c_str(), done_, total_, fps, left);
    } else {
        constexpr int kWidth = 30;
        const int filled =
            total_ > 0 ? int(std::min<long long>(kWidth, done_ * kWidth / total_)) : 0;
        std::fprintf(out_, "\r\033[K[%s%s] frame %lld of %lld  %.1f fps  %s left",
                     std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                     done_, total_, fps, clock_text(left).c_str());
        bar_shown_ = true;
    }
    std::fflush(out_);
}

void Progress::step(const std::string& name) {
    if (style_ == ProgressStyle::JsonLines) {
        std::fprintf(out_, "{\"event\":\"step\",\"video\":%s,\"step\":%s}\n",
                     json_string(video_).c_str(), json_string(name).c_str());
    } else if (style_ == ProgressStyle::Bar) {
        std::fprintf(out_, "\r\033[Kwriting the %s", name.c_str());
        bar_shown_ = true;
    }
    std::fflush(out_);
}

void Progress::log(const std::string& text) {
    if (bar_shown_)
        std::fputs("\r\033[K", out_);
    std::fputs(text.c_str(), out_);
    if (!text.empty() && text.back() != '\n')
        std::fputc('\n', out_);
    if (bar_shown_)
        draw(true);
    std::fflush(out_);
}

void Progress::finish() {
    if (bar_shown_) {
        std::fputs("\r\033[K", out_);
        bar_shown_ = false;
    }
    std::fflush(out_);
}

}  // namespace skelvanto::cli
