#include "cli/track_csv.h"

#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "cli/command.h"
#include "common/abandon.h"
#include "common/number_text.h"

namespace skelvanto::cli {

namespace {

// A number cell: inf and nan, which table readers do not take for numbers, leave it empty, as a
// value that could not be measured does.
std::string cell(double value) {
    return std::isfinite(value) ? format_real(value) : std::string();
}

}  // namespace

TrackCsv::TrackCsv(std::string path) : path_(std::move(path)) {
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_)
        fail();
    write(header());
}

TrackCsv::~TrackCsv() {
    if (file_)
        std::fclose(file_);
}

void TrackCsv::add(const RunRecord& r, const std::vector<std::vector<cv::Point>>& contours) {
    const std::size_t i = r.processed_frames.size() - 1;
    const double time_s = double(r.processed_frames[i] - 1) / r.real_fps;
    std::string row = format_whole(r.processed_frames[i]) + "," + cell(time_s) + ",";
    MotionInput input{time_s, std::nullopt};
    if (r.failed[i]) {
        row += "0,,,,,";
    } else {
        const cv::Point2d& p = r.centroids[i];
        input.centre_um = PointUm{r.pixel_dist * p.x, r.pixel_dist * p.y};
        row += "1," + cell(p.x) + "," + cell(p.y) + "," + cell(input.centre_um->x) + "," +
               cell(input.centre_um->y) + "," + cell(cv::contourArea(contours.back()));
    }
    rows_.push_back(row);
    recent_.push_back(input);
    if (recent_.size() > 3)
        recent_.erase(recent_.begin());
    write(row + motion_cells(analyse_motion(recent_).frames.back()) + "\n");
}

void TrackCsv::close() {
    if (!file_)
        return;
    const bool synced = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!synced || !closed)
        fail();
}

void TrackCsv::rewrite(const MotionAnalysis& motion) {
    if (motion.frames.size() != rows_.size())
        return;
    std::string text = header();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        text += rows_[i] + motion_cells(motion.frames[i]) + "\n";
    replace_file(std::filesystem::u8path(path_), text);
}

std::string TrackCsv::header() {
    std::string text = "frame,time_s,found,x_px,y_px,x_um,y_um,area_px";
    for (const char* column : kFrameMotionColumns)
        text += std::string(",") + column;
    return text + "\n";
}

std::string TrackCsv::motion_cells(const FrameMotion& f) {
    std::string cells;
    for (const std::optional<double>& value : frame_motion_values(f))
        cells += "," + (value ? cell(*value) : std::string());
    return cells;
}

void TrackCsv::write(const std::string& text) {
    if (std::fputs(text.c_str(), file_) == EOF || std::fflush(file_) != 0)
        fail();
}

void TrackCsv::fail() {
    throw Abandon("track.csv cannot be written: " + std::string(std::strerror(errno)));
}

std::string msd_csv(const MotionAnalysis& motion) {
    std::string text;
    for (const char* column : kMsdColumns)
        text += (text.empty() ? "" : ",") + std::string(column);
    text += "\n";
    for (const MsdPoint& p : motion.msd) {
        text += cell(p.lag_s) + "," + (p.msd_um2 ? cell(*p.msd_um2) : "") + "," +
                format_whole(static_cast<long long>(p.pairs)) + "\n";
    }
    return text;
}

}  // namespace skelvanto::cli
