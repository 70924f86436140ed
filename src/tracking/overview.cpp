#include "tracking/overview.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "common/number_text.h"
#include "common/track_palette.h"
#include "tracking/image_convert.h"
#include "tracking/overlay_font.h"
#include "tracking/result_files.h"

namespace skelvanto {

namespace {

constexpr int kMargin = 12;
// The picture is never narrower than this plus its margins, so that the strip and the caption
// have room beside a small frame.
constexpr int kMinContentWidth = 720;
constexpr int kLineHeight = 22;
constexpr int kTextPixels = 15;
constexpr int kLabelGap = 4;

const cv::Scalar kBackground(45, 45, 45);
const cv::Scalar kText(235, 235, 235);
const cv::Scalar kLabel(200, 200, 200);
// The single object's path, as the tracked video draws it.
const cv::Scalar kPathRed(0, 0, 255);
// The outlines, as the composite draws them.
const cv::Scalar kOutline(0, 255, 0);

constexpr int kStartRadius = 6;
constexpr int kEndHalfSide = 4;

cv::Scalar track_bgr(int number) {
    const TrackColour& c = track_colour(number);
    return cv::Scalar(c.b, c.g, c.r);
}

cv::Mat as_bgr(const cv::Mat& image) {
    if (image.channels() == 3)
        return image.clone();
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

cv::Mat resized(const cv::Mat& image, cv::Size size) {
    if (image.size() == size)
        return image;
    cv::Mat out;
    const bool smaller = size.width < image.cols;
    cv::resize(image, out, size, 0, 0, smaller ? cv::INTER_AREA : cv::INTER_LINEAR);
    return out;
}

cv::Point whole(const cv::Point2d& p) {
    return {static_cast<int>(std::lround(std::clamp(p.x, -1e6, 1e6))),
            static_cast<int>(std::lround(std::clamp(p.y, -1e6, 1e6)))};
}

// One path on the reference picture: its points in frame pixels and its colour.
struct Path {
    std::vector<cv::Point2d> points;
    cv::Scalar colour;
    int number = 0;  // the track's number, 0 for the single object
};

std::vector<Path> run_paths(const RunRecord& r) {
    std::vector<Path> paths;
    if (r.multi.active) {
        for (const ObjectTrack& track : r.multi.tracks) {
            Path path{{}, track_bgr(track.number), track.number};
            for (const ObjectRow& row : track.rows) {
                if (std::isfinite(row.x_px) && std::isfinite(row.y_px))
                    path.points.emplace_back(row.x_px, row.y_px);
            }
            paths.push_back(std::move(path));
        }
        return paths;
    }
    Path path{{}, kPathRed, 0};
    for (std::size_t i = 0; i < r.centroids.size(); ++i) {
        const cv::Point2d& c = r.centroids[i];
        const bool found = i >= r.failed.size() || r.failed[i] == 0;
        if (found && std::isfinite(c.x) && std::isfinite(c.y))
            path.points.push_back(c);
    }
    paths.push_back(std::move(path));
    return paths;
}

// The paths, then every mark and number over them, so that no path covers a mark.
void draw_paths(cv::Mat& picture, const std::vector<Path>& paths, cv::Size frame,
                const QFont& font) {
    constexpr int kShift = 4;
    const auto fixed = [&](const cv::Point2d& p) {
        const cv::Point2d s = scaled_point(p.x, p.y, frame, picture.size());
        return whole(s * double(1 << kShift));
    };
    for (const Path& path : paths) {
        if (path.points.size() < 2)
            continue;
        std::vector<cv::Point> line;
        for (const cv::Point2d& p : path.points)
            line.push_back(fixed(p));
        cv::polylines(picture, line, false, path.colour, 1, cv::LINE_AA, kShift);
    }
    for (const Path& path : paths) {
        if (path.points.empty())
            continue;
        const cv::Point start = whole(
            scaled_point(path.points.front().x, path.points.front().y, frame, picture.size()));
        const cv::Point end =
            whole(scaled_point(path.points.back().x, path.points.back().y, frame, picture.size()));
        cv::circle(picture, start, kStartRadius, path.colour, 2, cv::LINE_8);
        const cv::Point corner(kEndHalfSide, kEndHalfSide);
        cv::rectangle(picture, cv::Rect(end - corner, end + corner + cv::Point(1, 1)), path.colour,
                      cv::FILLED);
        if (path.number > 0) {
            draw_text(picture, QString::number(path.number), end.x + kEndHalfSide + 3,
                      end.y + kEndHalfSide + 1, TextAnchor::LeftAscender, font, path.colour);
        }
    }
}

std::string one_decimal(double v) {
    return format_real(round_to(v, 1));
}

std::string three_decimals(double v) {
    return format_real(round_to(v, 3));
}

}  // namespace

OverviewFrames::OverviewFrames(const Schedule& schedule) {
    if (!schedule.empty())
        middle_frame_ = schedule.first + schedule.step * ((schedule.count() - 1) / 2);
}

void OverviewFrames::keep(long long n, const cv::Mat& frame,
                          const std::vector<std::vector<cv::Point>>& outlines) {
    if (!first_.number)
        first_ = {n, frame.clone(), outlines};
    // Up to the middle frame the latest stands in for it; after it, for the last. copyTo reuses
    // the kept picture's memory from frame to frame.
    KeptFrame& kept = n <= middle_frame_ ? middle_ : last_;
    kept.number = n;
    frame.copyTo(kept.image);
    kept.outlines = outlines;
}

cv::Point2d scaled_point(double x, double y, cv::Size from, cv::Size to) {
    const double sx = double(to.width) / from.width;
    const double sy = double(to.height) / from.height;
    return {(x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5};
}

OverviewLayout overview_layout(cv::Size frame, int caption_lines) {
    OverviewLayout l;
    l.line_height = kLineHeight;
    int content = kMinContentWidth;
    int y = kMargin;
    if (frame.width > 0 && frame.height > 0) {
        cv::Size reference = frame;
        if (frame.width > kOverviewMaxWidth) {
            reference.width = kOverviewMaxWidth;
            reference.height =
                std::max(1, static_cast<int>(std::lround(double(frame.height) * kOverviewMaxWidth /
                                                         frame.width)));
        }
        content = std::max(reference.width, kMinContentWidth);
        l.reference = {kMargin + (content - reference.width) / 2, y, reference.width,
                       reference.height};
        y += reference.height + kMargin;

        // Three frames side by side across the width, never larger than the frame itself.
        const int width = std::max(1, std::min(frame.width, (content - 2 * kMargin) / 3));
        const int height =
            std::max(1, static_cast<int>(std::lround(double(frame.height) * width / frame.width)));
        const int left = kMargin + (content - (3 * width + 2 * kMargin)) / 2;
        for (int i = 0; i < 3; ++i) {
            l.strip[i] = {left + i * (width + kMargin), y, width, height};
            l.labels[i] = {l.strip[i].x, y + height + kLabelGap};
        }
        y += height + kLabelGap + kLineHeight + kMargin;
    }
    l.caption = {kMargin, y};
    y += caption_lines * kLineHeight + kMargin;
    l.size = {content + 2 * kMargin, y};
    return l;
}

std::vector<std::string> overview_caption(const std::string& video_path, const RunRecord& r,
                                          const RunResults& results) {
    std::vector<std::string> lines;
    lines.push_back(std::filesystem::u8path(video_path).filename().string());
    const long long tracked = std::count(r.failed.begin(), r.failed.end(), 0);
    lines.push_back("Frames tracked / processed: " + std::to_string(tracked) + " / " +
                    std::to_string(r.processed_frames.size()));

    const MotionSummary& s = results.motion.summary;
    if (std::isfinite(s.mean_speed_um_s)) {
        lines.push_back("Mean speed = " + one_decimal(s.mean_speed_um_s) +
                        " μm/s; net velocity = " + one_decimal(s.net_velocity_um_s) + " μm/s");
    } else {
        lines.push_back("Mean speed, net velocity: none (found in fewer than two frames)");
    }
    if (!s.fit.valid) {
        lines.push_back("Motion fit: no fit");
    } else {
        std::string fit = "Motion fit: ";
        fit += s.fit.negative_diffusion()
                   ? std::string(kNegativeDiffusion)
                   : "D = " + three_decimals(s.fit.diffusion_um2_s) + " μm²/s";
        fit += ", v = " + three_decimals(s.fit.speed_um_s) + " μm/s";
        if (std::isfinite(s.alpha))
            fit += ", α = " + three_decimals(s.alpha);
        lines.push_back(fit);
    }

    if (r.multi.active) {
        const std::size_t count = r.multi.tracks.size();
        std::string line = "Tracks: " + std::to_string(count);
        if (r.multi.longest > 0) {
            line += "; the lines above describe track " + std::to_string(r.multi.longest) +
                    ", the longest";
        }
        lines.push_back(line);
        std::string ensemble = ensemble_report(results.multi.ensemble);
        // The log line's ".\n" ends no caption line.
        if (ensemble.ends_with(".\n"))
            ensemble.resize(ensemble.size() - 2);
        if (!ensemble.empty())
            lines.push_back(ensemble);
    }
    return lines;
}

cv::Mat draw_overview(const OverviewSource& source, const std::string& video_path,
                      const RunRecord& r, const RunResults& results) {
    const std::vector<std::string> caption = overview_caption(video_path, r, results);
    const KeptFrame& first = source.frames.first();
    const cv::Size frame = first.number ? first.image.size() : cv::Size();
    const OverviewLayout layout = overview_layout(frame, static_cast<int>(caption.size()));
    cv::Mat picture(layout.size, CV_8UC3, kBackground);
    const QFont font = load_overlay_font(kTextPixels);

    if (first.number) {
        // The scale bar at the frame's own size, as on the tracked video's frames; the paths and
        // marks at the picture's.
        cv::Mat reference = as_bgr(first.image);
        const OverlaySettings& o = source.overlays;
        if (o.add_scalebar) {
            draw_scale_bar(reference, o.geometry.scalebar_text_x, o.geometry, o.font,
                           o.scalebar_label, o.scalebar_um, o.pixel_dist);
        }
        reference = resized(reference, layout.reference.size());
        draw_paths(reference, run_paths(r), frame, font);
        reference.copyTo(picture(layout.reference));

        const KeptFrame* strip[] = {&first, &source.frames.middle(), &source.frames.last()};
        const char* names[] = {"first", "middle", "last"};
        for (int i = 0; i < 3; ++i) {
            const KeptFrame& kept = *strip[i];
            const cv::Rect place = layout.strip[i];
            cv::Mat small = resized(as_bgr(kept.image), place.size());
            std::vector<std::vector<cv::Point>> outlines;
            for (const std::vector<cv::Point>& contour : kept.outlines) {
                std::vector<cv::Point>& scaled = outlines.emplace_back();
                for (const cv::Point& p : contour)
                    scaled.push_back(whole(scaled_point(p.x, p.y, frame, place.size())));
            }
            cv::drawContours(small, outlines, -1, kOutline, 1, cv::LINE_8);
            small.copyTo(picture(place));
            draw_text(picture,
                      QString::fromStdString(std::string(names[i]) + ": frame " +
                                             std::to_string(kept.number)),
                      layout.labels[i].x, layout.labels[i].y, TextAnchor::LeftAscender, font,
                      kLabel);
        }
    }
    for (std::size_t i = 0; i < caption.size(); ++i) {
        draw_text(picture, QString::fromStdString(caption[i]), layout.caption.x,
                  layout.caption.y + static_cast<int>(i) * layout.line_height,
                  TextAnchor::LeftAscender, font, kText);
    }
    return picture;
}

std::string overview_png(const OverviewSource& source, const std::string& video_path,
                         const RunRecord& r, const RunResults& results) {
    // Qt's own PNG writer: a run needs no image file library of OpenCV's.
    const QImage picture = copy_to_qimage(draw_overview(source, video_path, r, results));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        throw Abandon("the overview picture cannot be encoded as PNG");
    return bytes.toStdString();
}

}  // namespace skelvanto
