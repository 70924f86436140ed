#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace skelvanto {

// A drawing surface that holds items and paints them in the order they were added, later items
// over earlier ones, on its background colour. Items stay until they are removed; the canvas
// owns copies of its pictures.
class Canvas : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { Image, Oval, Polygon, Rectangle, Text };
    // Where a text item's point sits on the text's box.
    enum class Anchor { TopLeft, BottomRight, Center };

    struct Item {
        int id = 0;
        Kind kind = Kind::Image;
        QImage image;      // Image
        QPoint pos;        // Image: top-left corner; Text: the anchor point
        QRect box;         // Oval: bounding box; Rectangle: corners
        QPolygon polygon;  // Polygon
        QColor fill;       // Oval, Polygon; invalid for no fill
        QColor outline;    // Oval, Polygon, Rectangle; Text: its colour
        QString text;
        QFont font;
        Anchor anchor = Anchor::TopLeft;
    };

    explicit Canvas(const QColor& background, QWidget* parent = nullptr);

    // Each add returns the new item's id, for remove().
    int add_image(const QImage& image, const QPoint& top_left);
    int add_oval(const QRect& box, const QColor& fill, const QColor& outline);
    int add_polygon(const QPolygon& points, const QColor& fill, const QColor& outline);
    int add_rectangle(const QPoint& corner1, const QPoint& corner2, const QColor& outline);
    int add_text(const QString& text, const QPoint& at, Anchor anchor, const QFont& font,
                 const QColor& colour);
    // Removes the item with `id`; an id that is not (or no longer) on the canvas is ignored.
    void remove(int id);
    bool contains(int id) const;
    // Removes every item.
    void clear();

    int item_count() const { return static_cast<int>(items_.size()); }
    const Item& item(int index) const { return items_.at(index); }
    // The picture of the `index`-th image item (in drawing order) and its top-left corner.
    const QImage& image(int index) const;
    QPoint image_pos(int index) const;

    // Renders the canvas with its items, as it looks on screen.
    QImage render() const;

  signals:
    // A mouse button went down on the canvas at `pos` (canvas pixels).
    void pressed(Qt::MouseButton button, const QPoint& pos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int add(Item item);
    const Item& nth_image(int index) const;
    void paint_items(QPainter& painter) const;

    std::vector<Item> items_;
    int next_id_ = 1;
    QColor background_;
};

}  // namespace skelvanto
