// The bridge between cv::Mat and QImage: copies both ways keep every pixel and its colour, for
// BGR and grey images and for regions of larger images, whose rows do not follow one another;
// a wrapped Mat shares its pixels with the QImage, so that what is painted on one is in the other.

#include "tracking/image_convert.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <QColor>
#include <QPainter>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"

namespace skelvanto {
namespace {

struct ImageCase {
    const char* name;
    int type;         // CV_8UC3 or CV_8UC1
    cv::Size parent;  // the image the tested one is taken from
    cv::Rect region;  // the tested part of it; the whole parent when empty
};

// Odd widths, whose QImage rows are padded to whole 32-bit words, and regions at odd offsets,
// whose rows lie a parent's row apart and start on no word boundary.
const ImageCase kCases[] = {
    {"BGR", CV_8UC3, {64, 48}, {}},
    {"BGR of odd width", CV_8UC3, {13, 7}, {}},
    {"grey", CV_8UC1, {64, 48}, {}},
    {"grey of odd width", CV_8UC1, {13, 7}, {}},
    {"BGR region", CV_8UC3, {50, 40}, {3, 5, 21, 17}},
    {"grey region", CV_8UC1, {50, 40}, {7, 2, 19, 30}},
    {"BGR single column", CV_8UC3, {30, 20}, {11, 1, 1, 18}},
};

cv::Mat random_parent(const ImageCase& c, cv::RNG& rng) {
    cv::Mat parent(c.parent, c.type);
    rng.fill(parent, cv::RNG::UNIFORM, 0, 256);
    return parent;
}

cv::Mat tested_part(const ImageCase& c, cv::Mat& parent) {
    return c.region.empty() ? parent : parent(c.region);
}

// The colour OpenCV means by the pixel, as Qt gives it.
QRgb colour_of(const cv::Mat& mat, int x, int y) {
    if (mat.type() == CV_8UC1) {
        const int v = mat.at<uchar>(y, x);
        return qRgb(v, v, v);
    }
    const cv::Vec3b bgr = mat.at<cv::Vec3b>(y, x);
    return qRgb(bgr[2], bgr[1], bgr[0]);
}

::testing::AssertionResult same_colours(const QImage& image, const cv::Mat& mat) {
    if (image.width() != mat.cols || image.height() != mat.rows)
        return ::testing::AssertionFailure() << "size differs";
    for (int y = 0; y < mat.rows; ++y) {
        for (int x = 0; x < mat.cols; ++x) {
            if (image.pixel(x, y) != colour_of(mat, x, y)) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << image.pixel(x, y)
                       << " instead of " << colour_of(mat, x, y);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

class ImageConvert : public ::testing::TestWithParam<ImageCase> {};

// Mat to QImage and back: the QImage shows the Mat's colours, and the Mat that comes back holds
// the original's pixels (grey ones in all three channels).
TEST_P(ImageConvert, CopiesKeepEveryPixelBothWays) {
    const ImageCase& c = GetParam();
    cv::RNG rng(0x1ACE);
    cv::Mat parent = random_parent(c, rng);
    const cv::Mat mat = tested_part(c, parent);

    const QImage image = copy_to_qimage(mat);
    EXPECT_EQ(image.format(),
              c.type == CV_8UC3 ? QImage::Format_BGR888 : QImage::Format_Grayscale8);
    EXPECT_TRUE(same_colours(image, mat));

    const cv::Mat back = copy_to_mat(image);
    ASSERT_EQ(back.type(), CV_8UC3);
    cv::Mat expected;
    if (c.type == CV_8UC3)
        expected = mat;
    else
        cv::cvtColor(mat, expected, cv::COLOR_GRAY2BGR);
    EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0);
}

// The copies own their pixels: changing the source afterwards changes neither copy.
TEST_P(ImageConvert, CopiesAreIndependentOfTheirSource) {
    const ImageCase& c = GetParam();
    cv::RNG rng(0xC0B1);
    cv::Mat parent = random_parent(c, rng);
    cv::Mat mat = tested_part(c, parent);
    const cv::Mat original = mat.clone();

    const QImage image = copy_to_qimage(mat);
    mat.setTo(cv::Scalar::all(7));
    EXPECT_TRUE(same_colours(image, original));

    QImage source = image.copy();
    const cv::Mat back = copy_to_mat(source);
    source.fill(Qt::red);
    EXPECT_TRUE(same_colours(copy_to_qimage(back), original));
}

// wrap_mat paints straight into the Mat: the QImage starts on the Mat's first pixel with its
// stride, a fill painted through it lands in the Mat and nowhere else in the parent, and a pixel
// written into the Mat reads back through the QImage.
TEST_P(ImageConvert, WrappedMatSharesItsPixels) {
    const ImageCase& c = GetParam();
    cv::RNG rng(0xA11A5);
    cv::Mat parent = random_parent(c, rng);
    cv::Mat mat = tested_part(c, parent);
    const cv::Mat parent_before = parent.clone();

    QImage image = wrap_mat(mat);
    EXPECT_EQ(image.constBits(), mat.data);
    EXPECT_EQ(image.bytesPerLine(), static_cast<qsizetype>(mat.step));
    EXPECT_TRUE(same_colours(image, mat));

    const QRect painted(0, 0, (mat.cols + 1) / 2, (mat.rows + 1) / 2);
    const QColor colour = c.type == CV_8UC3 ? QColor(30, 120, 210) : QColor(99, 99, 99);
    {
        QPainter painter(&image);
        painter.fillRect(painted, colour);
    }
    EXPECT_EQ(image.constBits(), mat.data) << "painting detached the image";
    for (int y = 0; y < parent.rows; ++y) {
        for (int x = 0; x < parent.cols; ++x) {
            const cv::Point in_mat = cv::Point(x, y) - c.region.tl();
            const bool inside = cv::Rect(0, 0, mat.cols, mat.rows).contains(in_mat) &&
                                painted.contains(in_mat.x, in_mat.y);
            const QRgb expected = inside ? colour.rgb() : colour_of(parent_before, x, y);
            ASSERT_EQ(colour_of(parent, x, y), expected) << "(" << x << ", " << y << ")";
        }
    }

    const cv::Point last(mat.cols - 1, mat.rows - 1);
    if (c.type == CV_8UC3)
        mat.at<cv::Vec3b>(last) = cv::Vec3b(1, 2, 3);
    else
        mat.at<uchar>(last) = 201;
    EXPECT_EQ(image.pixel(last.x, last.y), c.type == CV_8UC3 ? qRgb(3, 2, 1) : qRgb(201, 201, 201));
}

INSTANTIATE_TEST_SUITE_P(Images, ImageConvert, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ImageCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// QImages of other formats come back as the BGR pixels of their colours.
TEST(ImageConvertFromQt, OtherFormatsBecomeTheirColoursInBgr) {
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32,
                                        QImage::Format_ARGB32, QImage::Format_Grayscale8}) {
        QImage image(9, 5, format);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y,
                               format == QImage::Format_Grayscale8
                                   ? qRgb(20 * x, 20 * x, 20 * x)
                                   : qRgb(20 * x, 40 * y, 7 * x + y));
        const cv::Mat mat = copy_to_mat(image);
        ASSERT_EQ(mat.type(), CV_8UC3) << format;
        EXPECT_TRUE(same_colours(image, mat)) << "format " << format;
    }
}

TEST(ImageConvertFromQt, EmptyAndUnsupportedImages) {
    EXPECT_TRUE(copy_to_qimage(cv::Mat()).isNull());
    EXPECT_TRUE(copy_to_mat(QImage()).empty());
    for (const int type : {CV_8UC4, CV_16UC1, CV_8UC2, CV_32FC3}) {
        cv::Mat mat(4, 4, type, cv::Scalar::all(1));
        EXPECT_THROW(copy_to_qimage(mat), Abandon) << type;
        EXPECT_THROW(wrap_mat(mat), Abandon) << type;
    }
}

}  // namespace
}  // namespace skelvanto
