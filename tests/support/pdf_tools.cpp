/*
 * Runs poppler's command-line tools as child processes and turns their output into a page count or
 * an image, in which a test can then count regions of one colour. Failure is told by the return
 * value alone: -1 for the count, a null image for the rendering.
 */
#include "support/pdf_tools.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

namespace skelvanto::test {

int pdf_page_count(const std::filesystem::path& pdf) {
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(pdf.string())});
    // The wait is also false when the tool could not be started or is still running after 30
    // seconds, so these cases end in -1 just like a non-zero exit code.
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return -1;
    // The multiline option lets ^ and $ match at every line, since the page line stands among
    // others: "Pages:   3" captures 3.
    const auto match =
        QRegularExpression(R"(^Pages:\s+(\d+)\s*$)", QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QImage render_pdf_page(const std::filesystem::path& pdf, int dpi, int page) {
    QTemporaryDir out;
    const QString prefix = out.filePath("page");
    QProcess render;
    const QString number = QString::number(page);
    // With -singlefile the tool adds no page number to the output name, so the picture is exactly
    // the prefix plus ".png", the name loaded below.
    render.start("pdftoppm", {"-png", "-singlefile", "-f", number, "-l", number, "-r",
                              QString::number(dpi), QString::fromStdString(pdf.string()), prefix});
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return QImage();
    // The picture is read into memory here, before `out` deletes its folder on return.
    return QImage(prefix + ".png");
}

int count_blobs(const QImage& source, const QColor& colour, int tolerance, int min_pixels) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    auto matches = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - colour.red()) <= tolerance &&
               std::abs(c.green() - colour.green()) <= tolerance &&
               std::abs(c.blue() - colour.blue()) <= tolerance;
    };
    std::vector<char> seen(size_t(w) * h, 0);
    int blobs = 0;
    for (int y0 = 0; y0 < h; ++y0) {
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[size_t(y0) * w + x0] || !matches(x0, y0))
                continue;
            int size = 0;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            // Pixels are marked when pushed, not when popped, so each enters the stack once and
            // `size` counts it once.
            seen[size_t(y0) * w + x0] = 1;
            while (!stack.empty()) {
                auto [x, y] = stack.back();
                stack.pop_back();
                ++size;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        if (seen[size_t(ny) * w + nx] || !matches(nx, ny))
                            continue;
                        seen[size_t(ny) * w + nx] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            // A blob below the minimum is not counted, but its pixels stay marked, so the scan
            // never starts from them again.
            if (size >= min_pixels)
                ++blobs;
        }
    }
    return blobs;
}

}  // namespace skelvanto::test
