#include "app/grid_place.h"

#include <QGridLayout>
#include <QLayoutItem>
#include <QMargins>
#include <QWidget>
#include <algorithm>

namespace skelvanto {

namespace {

// A widget in a grid cell with empty room around it. To the grid the item is as large as the
// widget plus the padding; the widget gets the cell less the padding, placed there by its
// alignment, exactly as if it sat in a padded box of that size.
class PaddedWidgetItem : public QLayoutItem {
  public:
    PaddedWidgetItem(QWidget* widget, const CellPadding& pad, Qt::Alignment align)
        : widget_item_(widget), margins_(pad.x, pad.y, pad.x, pad.y) {
        widget_item_.setAlignment(align);
    }

    QSize sizeHint() const override { return grown(widget_item_.sizeHint()); }
    QSize minimumSize() const override { return grown(widget_item_.minimumSize()); }
    QSize maximumSize() const override {
        return grown(widget_item_.maximumSize()).boundedTo(QSize(QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX));
    }
    Qt::Orientations expandingDirections() const override {
        return widget_item_.expandingDirections();
    }
    bool hasHeightForWidth() const override { return widget_item_.hasHeightForWidth(); }
    int heightForWidth(int width) const override {
        return widget_item_.heightForWidth(width - margins_.left() - margins_.right()) +
               margins_.top() + margins_.bottom();
    }
    bool isEmpty() const override { return widget_item_.isEmpty(); }
    QSizePolicy::ControlTypes controlTypes() const override { return widget_item_.controlTypes(); }
    void invalidate() override { widget_item_.invalidate(); }

    QRect geometry() const override { return cell_; }
    void setGeometry(const QRect& cell) override {
        cell_ = cell;
        widget_item_.setGeometry(cell.marginsRemoved(margins_));
    }
    QWidget* widget() const override { return widget_item_.widget(); }

  private:
    QSize grown(const QSize& size) const { return size.grownBy(margins_); }

    QWidgetItem widget_item_;
    QMargins margins_;
    QRect cell_;
};

}  // namespace

void grid_place(QGridLayout* grid, QWidget* widget, const CellPlace& place) {
    // The grid first adopts the widget the way it adopts any (parent, shown with it), then holds
    // it through the padded item instead of its plain one.
    grid->addWidget(widget, place.row, place.column, place.row_span, place.column_span);
    delete grid->takeAt(grid->indexOf(widget));
    grid->addItem(new PaddedWidgetItem(widget, place.pad, place.align), place.row, place.column,
                  place.row_span, place.column_span);
}

void make_padding_grid(QGridLayout* grid) {
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
}

}  // namespace skelvanto
