#include "app/grid_place.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QWidget>

namespace skelvanto {

QWidget* grid_place(QGridLayout* grid, QWidget* widget, const CellPlace& place) {
    auto* cell = new QWidget(grid->parentWidget());
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(place.pad.x, place.pad.y, place.pad.x, place.pad.y);
    layout->setSpacing(0);
    layout->addWidget(widget, 0, place.align);
    grid->addWidget(cell, place.row, place.column, place.row_span, place.column_span,
                    place.align & Qt::AlignHorizontal_Mask);
    return cell;
}

void make_padding_grid(QGridLayout* grid) {
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
}

}  // namespace skelvanto
