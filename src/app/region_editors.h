#pragma once

#include <QWidget>
#include <optional>

namespace skelvanto {

class Canvas;
class MainWindow;

// The mask editor: the reference image on a white canvas of the editor size; left clicks add
// polygon points, right clicks draw the polygon.
class MaskEditor : public QWidget {
    Q_OBJECT
  public:
    MaskEditor(MainWindow& w, const QSize& canvas_size);
    Canvas* canvas = nullptr;
};

// The crop editor: the reference image of the whole frame; a left click sets the first corner,
// a right click the second. It keeps its own corners and the items it drew.
class CropEditor : public QWidget {
    Q_OBJECT
  public:
    CropEditor(MainWindow& w, const QSize& canvas_size);
    Canvas* canvas = nullptr;

    std::optional<int> x1_crop, y1_crop, x2_crop, y2_crop;
    std::optional<int> xy1_canvas, text1_canvas, xy2_canvas, text2_canvas, rect_canvas, error_crop;
};

// Clicks on the editors' canvases, in canvas pixels.
void DrawMask1(MainWindow& w, MaskEditor& editor, int x, int y);
void DrawMask2(MainWindow& w, MaskEditor& editor);
void DrawCrop1(MainWindow& w, CropEditor& editor, int x, int y);
void DrawCrop2(MainWindow& w, CropEditor& editor, int x, int y);

}  // namespace skelvanto
