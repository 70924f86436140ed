#include "tracking/stage_drift.h"

#include "common/number_text.h"

#include <algorithm>
#include <cmath>

#include <limits>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace skelvanto {

namespace {

constexpr double kPi = 3.14159265358979323846;

// How far around an object its pixels are covered: its outline, blur and shadow.
constexpr int kObjectMargin = 4;

cv::Matx33d pose_matrix(const StagePose& pose, cv::Point2d centre) {
    const double a = pose.rotation_deg * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    // x' = R (x - centre) + centre + d
    return {c,   -s,  centre.x - c * centre.x + s * centre.y + pose.dx_px,
            s,   c,   centre.y - s * centre.x - c * centre.y + pose.dy_px,
            0.0, 0.0, 1.0};
}

StagePose pose_of(const cv::Matx33d& m, cv::Point2d centre) {
    StagePose pose;
    pose.rotation_deg = std::atan2(m(1, 0), m(0, 0)) * 180.0 / kPi;
    // d = t - centre + R centre
    pose.dx_px = m(0, 2) - centre.x + m(0, 0) * centre.x + m(0, 1) * centre.y;
    pose.dy_px = m(1, 2) - centre.y + m(1, 0) * centre.x + m(1, 1) * centre.y;
    return pose;
}

}  // namespace

cv::Point2d frame_centre(cv::Size size) {
    return {(size.width - 1) / 2.0, (size.height - 1) / 2.0};
}

cv::Point2d image_position(const StagePose& pose, cv::Point2d stage, cv::Point2d centre) {
    const cv::Matx33d m = pose_matrix(pose, centre);
    return {m(0, 0) * stage.x + m(0, 1) * stage.y + m(0, 2),
            m(1, 0) * stage.x + m(1, 1) * stage.y + m(1, 2)};
}

cv::Point2d stage_position(const StagePose& pose, cv::Point2d image, cv::Point2d centre) {
    const cv::Matx33d m = pose_matrix(pose, centre);
    const double x = image.x - m(0, 2), y = image.y - m(1, 2);
    // The rotation's inverse is its transpose.
    return {m(0, 0) * x + m(1, 0) * y, m(0, 1) * x + m(1, 1) * y};
}

const StagePose* DriftRecord::pose_at(long long frame) const {
    const auto it = std::lower_bound(frames.begin(), frames.end(), frame);
    if (it == frames.end() || *it != frame)
        return nullptr;
    const auto i = static_cast<std::size_t>(it - frames.begin());
    return i < poses.size() ? &poses[i] : nullptr;
}

cv::Point2d DriftRecord::corrected(long long frame, cv::Point2d image) const {
    if (const StagePose* pose = pose_at(frame))
        return stage_position(*pose, image, centre);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

std::string drift_csv(const DriftRecord& drift, double fps, double pixel_dist_um) {
    const auto cell = [](double v) { return std::isfinite(v) ? format_real(v) : std::string(); };
    std::string text = "frame,time_s,dx_px,dy_px,rotation_deg,dx_um,dy_um\n";
    for (std::size_t i = 0; i < drift.frames.size() && i < drift.poses.size(); ++i) {
        const StagePose& p = drift.poses[i];
        text += format_whole(drift.frames[i]) + "," + cell(double(drift.frames[i] - 1) / fps) +
                "," + cell(p.dx_px) + "," + cell(p.dy_px) + "," + cell(p.rotation_deg) + "," +
                cell(pixel_dist_um * p.dx_px) + "," + cell(pixel_dist_um * p.dy_px) + "\n";
    }
    return text;
}

DriftMeter::DriftMeter(DriftSettings settings) : settings_(settings) {
    settings_.reanchor_frames = std::max<long long>(1, settings_.reanchor_frames);
}

cv::Mat DriftMeter::prepared(const cv::Mat& frame, const cv::Mat& objects, cv::Mat& valid) const {
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else
        grey = frame;
    cv::Mat out;
    grey.convertTo(out, CV_32F);
    valid = cv::Mat(grey.size(), CV_8U, cv::Scalar(255));
    cv::Mat covered;
    if (!objects.empty() && cv::countNonZero(objects) > 0) {
        const cv::Mat round = cv::getStructuringElement(
            cv::MORPH_ELLIPSE, cv::Size(2 * kObjectMargin + 1, 2 * kObjectMargin + 1));
        cv::dilate(objects != 0, covered, round);
        // A frame that is all objects keeps its pixels: there is nothing else to measure on.
        if (static_cast<std::size_t>(cv::countNonZero(covered)) < covered.total())
            valid = covered == 0;
        else
            covered.release();
    }
    // Around the level of the rest, which the covered pixels take: the window then leaves no
    // picture of its own, whose peak at no shift would pull every shift towards 0.
    out -= cv::mean(out, valid)[0];
    if (!covered.empty())
        out.setTo(0, covered);
    return out;
}

cv::Matx33d DriftMeter::motion_from_anchor(const cv::Mat& current, const cv::Mat& valid) const {
    // The shift that carries the anchor's picture onto the current one; its sub-pixel part is
    // rough (a few tenths of a pixel), which ECC refines.
    // phaseCorrelate multiplies the window into its inputs in place when their size needs no
    // padding for the transform (320 x 240 does not): it works on copies, or the anchor would
    // fade towards its centre a little more with every frame measured against it, and ECC would
    // lose the edges of the picture, where a turn moves the most.
    const cv::Point2d shift = cv::phaseCorrelate(anchor_.clone(), current.clone(), window_);
    const cv::Matx33d coarse(1, 0, shift.x, 0, 1, shift.y, 0, 0, 1);
    // ECC finds the warp W with current(W(x)) = anchor(x), where W(x) falls on a pixel of the
    // current frame that shows no object: the anchor's points go to W(x) in the current frame.
    // Its correlation starts close to 1 on a still field, so it stops on the number of steps, not
    // on how little the last one gained.
    // The pixels the objects cover in either frame (the anchor's moved by the shift) do not
    // count: ECC compares the anchor's covered pixels, which show nothing, with the current ones.
    cv::Mat anchor_valid;
    cv::warpAffine(anchor_valid_, anchor_valid, cv::Matx23d(1, 0, shift.x, 0, 1, shift.y),
                   valid.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::Mat both = valid & anchor_valid;
    if (cv::countNonZero(both) == 0)
        both = valid;
    const cv::TermCriteria steps(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12);
    cv::Mat warp = (cv::Mat_<float>(2, 3) << 1, 0, float(shift.x), 0, 1, float(shift.y));
    try {
        cv::findTransformECC(anchor_, current, warp,
                             settings_.rotation ? cv::MOTION_EUCLIDEAN : cv::MOTION_TRANSLATION,
                             steps, both, 5);
    } catch (const cv::Exception&) {
        // No convergence (a featureless field): the shift stands alone.
        return coarse;
    }
    const cv::Matx33d refined(warp.at<float>(0, 0), warp.at<float>(0, 1), warp.at<float>(0, 2),
                              warp.at<float>(1, 0), warp.at<float>(1, 1), warp.at<float>(1, 2), 0,
                              0, 1);
    // A refinement that runs away from the shift (more than a few pixels at the centre) is not
    // believed.
    const cv::Matx31d centre(centre_.x, centre_.y, 1);
    const cv::Matx31d moved = refined * centre, roughly = coarse * centre;
    if (std::hypot(moved(0) - roughly(0), moved(1) - roughly(1)) > 3)
        return coarse;
    return refined;
}

StagePose DriftMeter::measure(const cv::Mat& frame, const cv::Mat& objects) {
    cv::Mat valid;
    const cv::Mat current = prepared(frame, objects, valid);
    if (anchor_.empty()) {
        centre_ = frame_centre(current.size());
        cv::createHanningWindow(window_, current.size(), CV_32F);
        anchor_ = current;
        anchor_valid_ = valid;
        return {};
    }
    const cv::Matx33d pose = motion_from_anchor(current, valid) * anchor_pose_;
    if (++since_anchor_ >= settings_.reanchor_frames) {
        anchor_ = current;
        anchor_valid_ = valid;
        anchor_pose_ = pose;
        since_anchor_ = 0;
    }
    return pose_of(pose, centre_);
}

}  // namespace skelvanto
