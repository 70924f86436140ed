/*
 * Checks the orientation and elongation measured for a body, and the angle between its axis and a
 * heading, against answers known in advance. The helpers draw a filled ellipse and trace its outer
 * contour, so one shape reaches the code under test both as a mask and as a list of points. An
 * axis has no front or back, so orientations are compared modulo 180 degrees.
 */
#include "tracking/body_axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace skelvanto {
namespace {

// How far apart two axes are, wrapping at 180 (written here, not with the function under test).
double axis_difference(double a, double b) {
    // std::remainder rounds to the nearest multiple of 180, leaving -90 to 90, so the result is 0
    // to 90. For 179.6 against 0.2 it gives 0.6, not 179.4.
    const double d = std::fabs(std::remainder(a - b, 180.0));
    return d;
}

cv::Mat drawn_ellipse(double angle_deg, int major_half, int minor_half) {
    // With the centre at pixel 150 of 301 there are 150 pixels on every side, so a half axis of up
    // to 100 is never clipped at any angle.
    cv::Mat mask = cv::Mat::zeros(301, 301, CV_8UC1);
    cv::ellipse(mask, cv::Point(150, 150), cv::Size(major_half, minor_half), angle_deg, 0, 360,
                cv::Scalar(255), cv::FILLED);
    return mask;
}

std::vector<cv::Point> outer_contour(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    // This has to be EXPECT, since a gtest ASSERT cannot be used in a function that returns a
    // value. The test therefore runs on after a failure, and the next line must handle an empty
    // list.
    EXPECT_EQ(contours.size(), 1u);
    return contours.empty() ? std::vector<cv::Point>{} : contours.front();
}

TEST(BodyAxis, DrawnEllipsesOfKnownAngleAndAspect) {
    struct Case {
        double angle_deg;
        int major_half;
        int minor_half;
    };
    const std::vector<Case> cases = {{0, 80, 20},     {12.5, 80, 20}, {30, 60, 30},  {45, 80, 20},
                                     {77, 100, 25},   {90, 80, 40},   {118, 80, 20}, {150, 60, 20},
                                     {179.6, 80, 20}, {200, 80, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle_deg << ", axes " << c.major_half
                                        << " x " << c.minor_half);
        // 200 degrees is the same axis as 20.
        const double expected_angle = std::fmod(c.angle_deg, 180.0);
        // Filled, the drawing covers the boundary pixels: half a pixel more on each side.
        const double expected_elongation = (c.major_half + 0.5) / (c.minor_half + 0.5);
        const cv::Mat mask = drawn_ellipse(c.angle_deg, c.major_half, c.minor_half);

        const BodyAxis of_mask = body_axis_of_mask(mask);
        EXPECT_GE(of_mask.orientation_deg, 0.0);
        EXPECT_LT(of_mask.orientation_deg, 180.0);
        EXPECT_LT(axis_difference(of_mask.orientation_deg, expected_angle), 0.5);
        // For 80 x 20 the expected value is 80.5 / 20.5 = 3.93 with about 0.04 allowed, so a plain
        // ratio of 4 would fail.
        EXPECT_NEAR(of_mask.elongation, expected_elongation, 0.01 * expected_elongation);
        EXPECT_TRUE(of_mask.orientation_meaningful);

        const BodyAxis of_contour = body_axis_of_contour(outer_contour(mask));
        EXPECT_LT(axis_difference(of_contour.orientation_deg, expected_angle), 0.5);
        EXPECT_NEAR(of_contour.elongation, expected_elongation, 0.02 * expected_elongation);
        // The same contour walked the other way round is the same region.
        std::vector<cv::Point> reversed = outer_contour(mask);
        std::reverse(reversed.begin(), reversed.end());
        const BodyAxis of_reversed = body_axis_of_contour(reversed);
        // Walking backwards flips the sign of an area summed along the contour; neither result may
        // depend on that sign.
        EXPECT_DOUBLE_EQ(of_reversed.orientation_deg, of_contour.orientation_deg);
        EXPECT_DOUBLE_EQ(of_reversed.elongation, of_contour.elongation);
    }
}

TEST(BodyAxis, DiscHasElongationOneAndNoMeaningfulOrientation) {
    cv::Mat mask = cv::Mat::zeros(201, 201, CV_8UC1);
    cv::circle(mask, cv::Point(100, 100), 60, cv::Scalar(255), cv::FILLED);
    const BodyAxis disc = body_axis_of_mask(mask);
    EXPECT_NEAR(disc.elongation, 1.0, 0.01);
    EXPECT_GE(disc.orientation_deg, 0.0);
    EXPECT_LT(disc.orientation_deg, 180.0);
    EXPECT_FALSE(disc.orientation_meaningful);

    // With no pixels there is nothing to measure, yet the elongation must be exactly 1, which a
    // NaN would fail.
    const BodyAxis empty = body_axis_of_mask(cv::Mat::zeros(10, 10, CV_8UC1));
    EXPECT_EQ(empty.elongation, 1.0);
    EXPECT_FALSE(empty.orientation_meaningful);
}

// Turned a quarter clockwise on the screen, the axis turns by +90 degrees (mod 180) in this
// convention and keeps its elongation.
TEST(BodyAxis, RotationByNinetyDegrees) {
    for (double angle : {0.0, 20.0, 65.0, 110.0, 160.0}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        const cv::Mat mask = drawn_ellipse(angle, 70, 25);
        cv::Mat turned;
        // A quarter turn only moves pixels and interpolates nothing, which is why the tolerances
        // below can be so tight.
        cv::rotate(mask, turned, cv::ROTATE_90_CLOCKWISE);
        const BodyAxis before = body_axis_of_mask(mask);
        const BodyAxis after = body_axis_of_mask(turned);
        EXPECT_LT(axis_difference(after.orientation_deg, before.orientation_deg + 90.0), 1e-6);
        EXPECT_NEAR(after.elongation, before.elongation, 1e-9);
    }
}

TEST(BodyAxis, AngleBetweenAxisAndHeading) {
    struct Case {
        double axis;
        double heading;
        double angle;
    };
    // The answer stays within 0 to 90 because either end of the axis may face the heading: axis
    // 170 and heading 10 are 160 apart, hence 20. Negative headings and full turns must fold in
    // the same way.
    const std::vector<Case> cases = {
        {0, 0, 0},    {0, 180, 0},   {30, 210, 0}, {30, -150, 0}, {0, 90, 90},
        {0, 270, 90}, {10, 100, 90}, {10, 40, 30}, {10, 160, 30}, {170, 10, 20},
        {179, 1, 2},  {45, -45, 90}, {0, 720, 0},  {120, 30, 90}, {120, 60, 60},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(axis_heading_angle_deg(c.axis, c.heading), c.angle, 1e-9)
            << "axis " << c.axis << ", heading " << c.heading;
    }
}

}  // namespace
}  // namespace skelvanto
