#include "app/canvas.h"

#include <QPainter>

namespace skelvanto {

Canvas::Canvas(const QColor& background, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
}

int Canvas::add_image(const QImage& image, const QPoint& pos) {
    images_.push_back({image, pos});
    update();
    return item_count() - 1;
}

void Canvas::clear() {
    images_.clear();
    update();
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (const auto& item : images_) painter.drawImage(item.pos, item.image);
}

}  // namespace skelvanto
