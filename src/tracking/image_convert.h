#pragma once

#include <QImage>
#include <opencv2/core.hpp>

// The one place where OpenCV images and Qt images meet.
namespace skelvanto {

// A QImage that paints straight into `mat`'s pixels (8-bit BGR or 8-bit grey, continuous rows
// not required). No copy: `mat` must outlive the QImage and must not be reallocated meanwhile.
QImage wrap_mat(cv::Mat& mat);

// A deep copy of an 8-bit BGR or grey Mat as a QImage that owns its pixels. Colours stay true:
// BGR pixels become Format_BGR888, grey becomes Format_Grayscale8.
QImage copy_to_qimage(const cv::Mat& mat);

// A deep copy of a QImage as an 8-bit BGR Mat.
cv::Mat copy_to_mat(const QImage& image);

}  // namespace skelvanto
