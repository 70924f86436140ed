/*
 * Turns each processed frame into a line of comma-separated cells, which is appended to an open
 * file descriptor during the run and kept in memory as well. After the run the kept cells are
 * joined with the final motion values and written to the same path as a whole new text.
 * take_longest_track() exchanges the kept rows and therefore has to come before rewrite(), while
 * add() works only until close() gives up the descriptor. A separate function lays out the mean
 * squared displacement per lag.
 */
#include "cli/track_csv.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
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

// found,x_px,y_px,x_um,y_um,area_px of one row: empty but for the 0 where nothing was found.
std::string centre_cells(bool found, const cv::Point2d& p, double pixel_dist, double area_px) {
    // Five commas after the 0 make six cells, as in a found row, so the motion cells that follow
    // stay under their columns.
    if (!found)
        return "0,,,,,";
    return "1," + cell(p.x) + "," + cell(p.y) + "," + cell(pixel_dist * p.x) + "," +
           cell(pixel_dist * p.y) + "," + cell(area_px);
}

// ,x_corr_px,y_corr_px,x_corr_um,y_corr_um of processed frame `i`: empty where nothing was found.
std::string corrected_cells(const RunRecord& r, std::size_t i, bool found) {
    if (!found)
        return ",,,,";
    const cv::Point2d p = r.drift.corrected(r.processed_frames[i], r.centroids[i]);
    return "," + cell(p.x) + "," + cell(p.y) + "," + cell(r.pixel_dist * p.x) + "," +
           cell(r.pixel_dist * p.y);
}

}  // namespace

TrackCsv::TrackCsv(std::string path, bool drift) : path_(std::move(path)), drift_(drift) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        fail(errno);
    write(header());
}

TrackCsv::~TrackCsv() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TrackCsv::take_longest_track(const RunRecord& r) {
    if (!r.multi.active)
        return;
    // The longest track is given by a number counted from 1. Below 1 there is no track: rows stays
    // null and each frame is written as not found.
    const std::vector<ObjectRow>* rows = nullptr;
    if (r.multi.longest >= 1)
        rows = &r.multi.tracks[static_cast<std::size_t>(r.multi.longest - 1)].rows;
    rows_.clear();
    corr_.clear();
    std::size_t next = 0;
    for (std::size_t i = 0; i < r.processed_frames.size(); ++i) {
        const double time_s = double(r.processed_frames[i] - 1) / r.real_fps;
        std::string row = format_whole(r.processed_frames[i]) + "," + cell(time_s) + ",";
        // Both lists must be in rising frame order, so that one pass pairs them. With processed
        // frames 1, 3, 5 and track rows at 1 and 5, frame 3 meets the row of frame 5 and is
        // written as not found.
        while (rows && next < rows->size() && (*rows)[next].frame < r.processed_frames[i])
            ++next;
        const bool found = !r.failed[i] && rows && next < rows->size() &&
                           (*rows)[next].frame == r.processed_frames[i];
        rows_.push_back(row + centre_cells(found, r.centroids[i], r.pixel_dist,
                                           found ? (*rows)[next].area_px : 0.0));
        if (drift_)
            corr_.push_back(corrected_cells(r, i, found));
    }
}

void TrackCsv::add(const RunRecord& r, const std::vector<std::vector<cv::Point>>& contours) {
    const std::size_t i = r.processed_frames.size() - 1;
    const double time_s = double(r.processed_frames[i] - 1) / r.real_fps;
    std::string row = format_whole(r.processed_frames[i]) + "," + cell(time_s) + ",";
    MotionInput input{time_s, std::nullopt};
    if (!r.failed[i]) {
        const cv::Point2d p =
            drift_ ? r.drift.corrected(r.processed_frames[i], r.centroids[i]) : r.centroids[i];
        input.centre_um = PointUm{r.pixel_dist * p.x, r.pixel_dist * p.y};
    }
    const double area =
        r.failed[i] ? std::numeric_limits<double>::quiet_NaN() : cv::contourArea(contours.back());
    row += centre_cells(!r.failed[i], r.centroids[i], r.pixel_dist, area);
    areas_.push_back(area);
    rows_.push_back(row);
    recent_.push_back(input);
    // A change of heading takes two steps and so three centres; the window stays that short
    // however long the run gets.
    if (recent_.size() > 3)
        recent_.erase(recent_.begin());
    const std::string corr = drift_ ? corrected_cells(r, i, !r.failed[i]) : std::string();
    if (drift_)
        corr_.push_back(corr);
    write(row + motion_cells(analyse_motion(recent_).frames.back()) + corr + "\n");
}

void TrackCsv::close() {
    if (fd_ < 0)
        return;
    // A write can be accepted and fail only when it is synced, so both calls are checked. The
    // sync's errno is kept because close() may overwrite it, and it is the one reported when both
    // fail.
    const bool synced = ::fsync(fd_) == 0;
    const int error = errno;
    const bool closed = ::close(fd_) == 0;
    // Given up before fail() throws, so that the destructor does not close the same descriptor a
    // second time.
    fd_ = -1;
    if (!synced || !closed)
        fail(synced ? errno : error);
}

void TrackCsv::rewrite(const MotionAnalysis& motion) {
    // Rows and motion are paired by position; if their counts differ, the file written during the
    // run is left as it is.
    if (motion.frames.size() != rows_.size())
        return;
    std::string text = header();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        text +=
            rows_[i] + motion_cells(motion.frames[i]) + (i < corr_.size() ? corr_[i] : "") + "\n";
    replace_file(std::filesystem::u8path(path_), text);
}

std::string TrackCsv::header() const {
    std::string text = "frame,time_s,found,x_px,y_px,x_um,y_um,area_px";
    for (const char* column : kFrameMotionColumns)
        text += std::string(",") + column;
    if (drift_)
        text += ",x_corr_px,y_corr_px,x_corr_um,y_corr_um";
    return text + "\n";
}

std::string TrackCsv::motion_cells(const FrameMotion& f) {
    std::string cells;
    for (const std::optional<double>& value : frame_motion_values(f))
        cells += "," + (value ? cell(*value) : std::string());
    return cells;
}

// Rows are whole or absent: the text goes out in one write, and what a failed or short write
// left of it is cut off again, back to the end of the last whole row.
void TrackCsv::write(const std::string& text) {
    if (fd_ < 0)
        fail(EBADF);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        // A short write goes on with the rest. If a 60-byte row starts at byte 1000 and the disk
        // fills after 20 of them, the file is cut back to 1000.
        if (n > 0) {
            done += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is a full disk too.
        const int error = n < 0 ? errno : ENOSPC;
        // The file was not opened for appending, so the write position has to go back together
        // with the file's end; otherwise a later write would leave a gap of zero bytes. The error
        // was saved first because these calls may change errno.
        while (::ftruncate(fd_, off_t(whole_)) != 0 && errno == EINTR) {
        }
        ::lseek(fd_, off_t(whole_), SEEK_SET);
        fail(error);
    }
    whole_ += static_cast<long long>(text.size());
}

void TrackCsv::fail(int error) {
    throw Abandon("track.csv cannot be written: " + std::string(std::strerror(error)));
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
