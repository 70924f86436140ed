/*
 * Converts between OpenCV and Qt pictures by laying one library's header over the other's pixels,
 * row stride included; the copying functions then duplicate them.
 */
#include "tracking/image_convert.h"

#include <opencv2/imgproc.hpp>

#include "common/abandon.h"

namespace skelvanto {

namespace {

QImage::Format format_of(const cv::Mat& mat) {
    if (mat.type() == CV_8UC3)
        return QImage::Format_BGR888;
    if (mat.type() == CV_8UC1)
        return QImage::Format_Grayscale8;
    throw Abandon("unsupported image type");
}

}  // namespace

QImage wrap_mat(cv::Mat& mat) {
    return QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step), format_of(mat));
}

QImage copy_to_qimage(const cv::Mat& mat) {
    if (mat.empty())
        return QImage();
    return QImage(mat.data, mat.cols, mat.rows, static_cast<qsizetype>(mat.step), format_of(mat))
        .copy();
}

cv::Mat copy_to_mat(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    // Qt pads rows to 4 bytes, so a 5-pixel BGR row takes 16 bytes, not 15. The view is only read,
    // despite the const_cast.
    cv::Mat view(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                 static_cast<size_t>(bgr.bytesPerLine()));
    return view.clone();
}

}  // namespace skelvanto
