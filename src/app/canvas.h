#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <vector>

namespace skelvanto {

// A drawing surface that holds items and paints them in the order they were added, over its
// background colour. Items stay until they are removed; the canvas owns copies of its images.
class Canvas : public QWidget {
    Q_OBJECT
public:
    explicit Canvas(const QColor& background, QWidget* parent = nullptr);

    // Adds an image with its top-left corner at `pos`; returns the item's index.
    int add_image(const QImage& image, const QPoint& pos);
    // Removes every item.
    void clear();

    int item_count() const { return static_cast<int>(images_.size()); }
    const QImage& image(int index) const { return images_.at(index).image; }
    QPoint image_pos(int index) const { return images_.at(index).pos; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct ImageItem {
        QImage image;
        QPoint pos;
    };
    std::vector<ImageItem> images_;
};

}  // namespace skelvanto
