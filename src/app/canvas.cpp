#include "app/canvas.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <stdexcept>

namespace skelvanto {

Canvas::Canvas(const QColor& background, QWidget* parent)
    : QWidget(parent), background_(background) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background);
    setPalette(pal);
}

int Canvas::add(Item item) {
    item.id = next_id_++;
    items_.push_back(std::move(item));
    update();
    return items_.back().id;
}

int Canvas::add_image(const QImage& image, const QPoint& top_left) {
    Item item;
    item.kind = Kind::Image;
    item.image = image;
    item.pos = top_left;
    return add(std::move(item));
}

int Canvas::add_oval(const QRect& box, const QColor& fill, const QColor& outline) {
    Item item;
    item.kind = Kind::Oval;
    item.box = box;
    item.fill = fill;
    item.outline = outline;
    return add(std::move(item));
}

int Canvas::add_polygon(const QPolygon& points, const QColor& fill, const QColor& outline) {
    Item item;
    item.kind = Kind::Polygon;
    item.polygon = points;
    item.fill = fill;
    item.outline = outline;
    return add(std::move(item));
}

int Canvas::add_rectangle(const QPoint& corner1, const QPoint& corner2, const QColor& outline) {
    Item item;
    item.kind = Kind::Rectangle;
    item.box = QRect(corner1, corner2).normalized();
    item.outline = outline;
    return add(std::move(item));
}

int Canvas::add_text(const QString& text, const QPoint& at, Anchor anchor, const QFont& font,
                     const QColor& colour) {
    Item item;
    item.kind = Kind::Text;
    item.text = text;
    item.pos = at;
    item.anchor = anchor;
    item.font = font;
    item.outline = colour;
    return add(std::move(item));
}

void Canvas::remove(int id) {
    std::erase_if(items_, [id](const Item& item) { return item.id == id; });
    update();
}

bool Canvas::contains(int id) const {
    return std::any_of(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
}

void Canvas::clear() {
    items_.clear();
    update();
}

const Canvas::Item& Canvas::nth_image(int index) const {
    for (const Item& item : items_) {
        if (item.kind == Kind::Image && index-- == 0)
            return item;
    }
    throw std::out_of_range("no such image on the canvas");
}

const QImage& Canvas::image(int index) const {
    return nth_image(index).image;
}

QPoint Canvas::image_pos(int index) const {
    return nth_image(index).pos;
}

void Canvas::paint_items(QPainter& painter) const {
    for (const Item& item : items_) {
        switch (item.kind) {
            case Kind::Image:
                painter.drawImage(item.pos, item.image);
                break;
            case Kind::Oval:
            case Kind::Polygon:
                painter.setPen(QPen(item.outline, 1));
                painter.setBrush(item.fill.isValid() ? QBrush(item.fill) : Qt::NoBrush);
                if (item.kind == Kind::Oval) {
                    painter.drawEllipse(item.box);
                } else {
                    painter.drawPolygon(item.polygon);
                }
                break;
            case Kind::Rectangle:
                painter.setPen(QPen(item.outline, 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(item.box);
                break;
            case Kind::Text: {
                painter.setPen(item.outline);
                painter.setFont(item.font);
                const QFontMetrics metrics(item.font);
                const QRect size = metrics.boundingRect(QRect(0, 0, 100000, 100000),
                                                        Qt::AlignLeft | Qt::AlignTop, item.text);
                QRect box(QPoint(0, 0), size.size());
                switch (item.anchor) {
                    case Anchor::TopLeft:
                        box.moveTopLeft(item.pos);
                        break;
                    case Anchor::BottomRight:
                        box.moveBottomRight(item.pos);
                        break;
                    case Anchor::Center:
                        box.moveCenter(item.pos);
                        break;
                }
                painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, item.text);
                break;
            }
        }
    }
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint_items(painter);
}

QImage Canvas::render() const {
    QImage out(size(), QImage::Format_RGB32);
    out.fill(background_);
    QPainter painter(&out);
    paint_items(painter);
    return out;
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    emit pressed(event->button(), event->position().toPoint());
}

}  // namespace skelvanto
