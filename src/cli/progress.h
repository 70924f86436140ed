#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace skelvanto::cli {

enum class ProgressStyle { None, Bar, JsonLines };

// "auto", "bar", "jsonl" or "none"; auto is a bar on a terminal and JSON lines otherwise.
// Throws CommandFailure for any other text.
ProgressStyle progress_style(const std::string& text, bool terminal);

// The progress of one video's run on standard error: a bar (frame k of n, frames per second,
// time left) redrawn in place, or one JSON object per line at most once a second, e.g.
// {"event":"frames","video":"a.avi","frame":40,"frames":300,"fps":51.2,"left_s":5.1}
// and {"event":"step","video":"a.avi","step":"workbook"} for each step after the frames.
// Lines of the run's log are printed between them as they come.
class Progress {
  public:
    Progress(ProgressStyle style, std::string video, long long total_frames, std::FILE* out);

    void frame_done();
    void step(const std::string& name);
    // A line of the run's log: printed on its own, the bar drawn again below it.
    void log(const std::string& text);
    // Ends the bar's line.
    void finish();

  private:
    void draw(bool force);

    using Clock = std::chrono::steady_clock;
    ProgressStyle style_;
    std::string video_;
    long long total_;
    long long done_ = 0;
    std::FILE* out_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_drawn_{};
    bool bar_shown_ = false;
};

// A JSON string literal of `text`.
std::string json_string(const std::string& text);

}  // namespace skelvanto::cli
