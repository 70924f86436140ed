#pragma once

#include <Qt>

class QGridLayout;
class QWidget;

namespace skelvanto {

// Cell padding in pixels on each side, the way the controls are laid out: a cell is as large as
// its widget plus the padding, and the widget sits inside it by `align`.
struct CellPadding {
    int x = 2;
    int y = 2;
};

struct CellPlace {
    int row = 0;
    int column = 0;
    int row_span = 1;
    int column_span = 1;
    CellPadding pad{};
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
};

// Puts `widget` into the grid at `place` and makes it a child of the grid's widget. The grid
// itself must have zero spacing and margins so that the per-cell padding alone separates the
// widgets. The padding is room in the layout, not a widget: it takes no clicks and is never
// drawn, so a cell whose padding reaches over a neighbour (a wide pad across a column span)
// leaves that neighbour whole.
void grid_place(QGridLayout* grid, QWidget* widget, const CellPlace& place);

// A grid without spacing or margins, for use with grid_place.
void make_padding_grid(QGridLayout* grid);

}  // namespace skelvanto
