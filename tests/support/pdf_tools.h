#pragma once

#include <QImage>
#include <filesystem>

namespace skelvanto::test {

// Page count as poppler's pdfinfo reads it; -1 when it cannot read the file.
int pdf_page_count(const std::filesystem::path& pdf);

// Page `page` (from 1) rendered by poppler's pdftoppm at `dpi`; a null image on failure.
QImage render_pdf_page(const std::filesystem::path& pdf, int dpi = 72, int page = 1);

// Number of separate blobs (8-connected) of pixels within `tolerance` of `colour`, counting
// only blobs of at least `min_pixels`.
int count_blobs(const QImage& image, const QColor& colour, int tolerance, int min_pixels);

}  // namespace skelvanto::test
