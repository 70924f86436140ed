/*
 * Lets the user draw the mask or the crop rectangle with clicks on a still image of the video.
 * Opening an editor discards the previous one, clears the old mask points, sizes a canvas to the
 * frame or crop and connects its clicks to the Draw functions. Those paint on the canvas and write
 * each point straight into the window's state, so there is no confirm step. SaveCropVideo exports
 * from that same state.
 */
#include "app/region_editors.h"

#include <QVBoxLayout>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "regions/cropped_export.h"
#include "regions/reference_image.h"
#include "tracking/image_convert.h"

namespace skelvanto {

namespace {

const QColor kBlack(Qt::black);

// A top-level window owned by the main window, in the toolkit's default colours, holding one
// white canvas of exactly `canvas_size`.
Canvas* make_editor_window(QWidget& window, const QString& title, const QString& name,
                           const QSize& canvas_size) {
    window.setWindowTitle(title);
    window.setObjectName(name);
    // Closing deletes the editor, which sets the main window's QPointer to null, so a later delete
    // through that pointer does nothing.
    window.setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* canvas = new Canvas(Qt::white, &window);
    canvas->setFixedSize(canvas_size);
    layout->addWidget(canvas);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return canvas;
}

// QRect includes both corners: around (20, 30) the box runs from (15, 25) to (25, 35), 11 px each
// way.
QRect disc_box(int x, int y) {
    return QRect(QPoint(x - 5, y - 5), QPoint(x + 5, y + 5));
}

QString corner_text(int x, int y) {
    return QString("(%1,%2)").arg(x).arg(y);
}

void remove_item(Canvas& canvas, std::optional<int>& id) {
    if (id)
        canvas.remove(*id);
    id.reset();
}

// The reference image drawn with its centre at the centre of the editor size. Returns false and
// says so in the log when no frame of the video could be read for it.
bool show_reference_image(MainWindow& w, Canvas& canvas, const std::optional<CropRect>& crop) {
    // The index of the previewed video: a keyframe before each pick instead of every frame,
    // decoded the fast way.
    const ReferenceImage ref = build_reference_image(w.state.filename, w.state.frames, crop,
                                                     w.previews.index_of(w.state.filename), true);
    if (ref.image.empty()) {
        w.append_log("The reference image cannot be built: no frame of the video can be read\n");
        return false;
    }
    const QSize size = canvas.size();
    // An image as large as the canvas lands at (0, 0), so click positions are then also image
    // positions.
    const QPoint top_left(size.width() / 2 - ref.image.cols / 2,
                          size.height() / 2 - ref.image.rows / 2);
    canvas.add_image(copy_to_qimage(ref.image), top_left);
    return true;
}

// Abandon is thrown before an editor is created, so no half-built window stays behind; the mask
// points are already cleared by then.
QSize stored_frame_size(const AppState& s) {
    if (!s.width_stored || !s.height_stored)
        throw Abandon("frame size unknown");
    return QSize(static_cast<int>(*s.width_stored), static_cast<int>(*s.height_stored));
}

// polypts holds x and y as a flat list and polypts_np the same points as pairs. They are cleared
// together because DrawMask2 draws from the first while open_crop_editor tests the second.
void clear_polygon(AppState& s) {
    s.polypts.clear();
    s.polypts_np.clear();
}

void open_mask_editor(MainWindow& w) {
    delete w.mask_editor.data();
    if (w.state.filename.empty())
        return;
    clear_polygon(w.state);

    const std::optional<CropRect> crop =
        crop_in_force(regions_of(w.state), w.state.width_stored, w.state.height_stored);
    // With a crop in force the canvas has the crop's size, so mask points count from the crop's
    // top-left corner; without one they count from the frame's.
    const QSize size = crop ? QSize(crop->width(), crop->height()) : stored_frame_size(w.state);
    if (size.width() <= 0 || size.height() <= 0) {
        w.append_log("The mask cannot be drawn on an empty or inverted crop: set the crop again\n");
        return;
    }
    auto* editor = new MaskEditor(w, size);
    w.mask_editor = editor;
    if (!show_reference_image(w, *editor->canvas, crop)) {
        delete editor;
        return;
    }
    // The editor is the connection's context, so the handler and its raw `editor` pointer go when
    // the window is deleted.
    QObject::connect(editor->canvas, &Canvas::pressed, editor,
                     [&w, editor](Qt::MouseButton button, const QPoint& pos) {
                         if (button == Qt::LeftButton)
                             DrawMask1(w, *editor, pos.x(), pos.y());
                         if (button == Qt::RightButton)
                             DrawMask2(w, *editor);
                     });
    editor->show();
}

void open_crop_editor(MainWindow& w) {
    // The first opening keeps corners already in the state; later ones drop them, even when no
    // video is open, since this comes before the file name test.
    if (w.crop_editor_opened) {
        delete w.crop_editor.data();
        w.state.x1_crop_np.reset();
        w.state.y1_crop_np.reset();
        w.state.x2_crop_np.reset();
        w.state.y2_crop_np.reset();
    }
    if (w.state.filename.empty())
        return;
    // The mask's points are in the coordinates of the frame it was drawn on, which a new crop
    // changes; a mask that silently disappears would surprise the user at the next run.
    if (!w.state.polypts_np.empty()) {
        w.append_log(
            "The mask was cleared: a mask belongs to the frame it was drawn on, and the crop "
            "changes that frame.\n");
    }
    clear_polygon(w.state);

    auto* editor = new CropEditor(w, stored_frame_size(w.state));
    w.crop_editor = editor;
    // Set before the reference image is tried, so an attempt that fails there also counts, and the
    // next opening clears the corners.
    w.crop_editor_opened = true;
    if (!show_reference_image(w, *editor->canvas, std::nullopt)) {
        delete editor;
        return;
    }
    QObject::connect(editor->canvas, &Canvas::pressed, editor,
                     [&w, editor](Qt::MouseButton button, const QPoint& pos) {
                         if (button == Qt::LeftButton)
                             DrawCrop1(w, *editor, pos.x(), pos.y());
                         if (button == Qt::RightButton)
                             DrawCrop2(w, *editor, pos.x(), pos.y());
                     });
    editor->show();
}

// All four corners must be set. Equal coordinates pass: only a first corner to the right of or
// below the second is inverted.
bool inverted(const CropEditor& e) {
    return *e.x1_crop > *e.x2_crop || *e.y1_crop > *e.y2_crop;
}

void draw_error(CropEditor& e) {
    QFont purisa("Purisa");
    purisa.setPointSize(24);
    const QPoint centre(e.canvas->width() / 2, e.canvas->height() / 2);
    e.error_crop = e.canvas->add_text("ERROR!\nleft click top left\nright click bottom right",
                                      centre, Canvas::Anchor::Center, purisa, Qt::red);
}

void draw_rectangle(CropEditor& e) {
    e.rect_canvas = e.canvas->add_rectangle(QPoint(*e.x1_crop, *e.y1_crop),
                                            QPoint(*e.x2_crop, *e.y2_crop), kBlack);
}

}  // namespace

MaskEditor::MaskEditor(MainWindow& w, const QSize& canvas_size) : QWidget(&w, Qt::Window) {
    canvas = make_editor_window(*this, "Draw Mask (left click: point, right click: mask)",
                                "MaskCanvasWin", canvas_size);
}

CropEditor::CropEditor(MainWindow& w, const QSize& canvas_size) : QWidget(&w, Qt::Window) {
    canvas = make_editor_window(
        *this, "Crop Video (Rectangle, left click: top-left, right click: bottom-right)",
        "CropCanvasWin", canvas_size);
}

void OpenMaskCanvas(MainWindow& w) {
    window_action(w, "Draw Mask", [&] { open_mask_editor(w); });
}

void OpenCropCanvas(MainWindow& w) {
    window_action(w, "Crop Video", [&] { open_crop_editor(w); });
}

void DrawMask1(MainWindow& w, MaskEditor& editor, int x, int y) {
    editor.canvas->add_oval(disc_box(x, y), Qt::green, kBlack);
    w.state.polypts.push_back(x);
    w.state.polypts.push_back(y);
    w.state.polypts_np.emplace_back(x, y);
}

// Only draws; the points are already stored by DrawMask1. The flat list is read in pairs, so 12,
// 34, 50, 34, 30, 60 gives three corners, and with no points nothing is drawn.
void DrawMask2(MainWindow& w, MaskEditor& editor) {
    QPolygon polygon;
    for (size_t i = 0; i + 1 < w.state.polypts.size(); i += 2) {
        polygon << QPoint(w.state.polypts[i], w.state.polypts[i + 1]);
    }
    if (polygon.isEmpty())
        return;
    editor.canvas->add_polygon(polygon, kBlack, kBlack);
}

void DrawCrop1(MainWindow& w, CropEditor& e, int x, int y) {
    // Only what this corner affects is removed; the second corner's disc and label stay.
    for (auto* id : {&e.xy1_canvas, &e.rect_canvas, &e.text1_canvas, &e.error_crop}) {
        remove_item(*e.canvas, *id);
    }
    e.x1_crop = x;
    e.y1_crop = y;
    w.state.x1_crop_np = x;
    w.state.y1_crop_np = y;
    e.xy1_canvas = e.canvas->add_oval(disc_box(x, y), Qt::green, kBlack);
    e.text1_canvas = e.canvas->add_text(corner_text(x, y), QPoint(x + 5, y + 2),
                                        Canvas::Anchor::TopLeft, QFont(), kBlack);
    // With no second corner yet there is nothing to compare or draw. With the second at (100, 80),
    // a first at (150, 40) is inverted as 150 > 100: the error text appears, yet the corners stay
    // in the state and the rectangle is still drawn.
    if (e.x2_crop && e.y2_crop) {
        if (inverted(e))
            draw_error(e);
        draw_rectangle(e);
    }
}

void DrawCrop2(MainWindow& w, CropEditor& e, int x, int y) {
    // A first corner in force is needed too: opening another video clears it while this window
    // keeps its own, and a second corner alone would make a crop nothing can use.
    if (!e.x1_crop || !w.state.x1_crop_np)
        return;
    for (auto* id : {&e.rect_canvas, &e.xy2_canvas, &e.text2_canvas, &e.error_crop}) {
        remove_item(*e.canvas, *id);
    }
    e.x2_crop = x;
    e.y2_crop = y;
    w.state.x2_crop_np = x;
    w.state.y2_crop_np = y;
    e.xy2_canvas = e.canvas->add_oval(disc_box(x, y), Qt::blue, kBlack);
    // All four corners are set here, since DrawCrop1 stores x and y together, so draw_rectangle
    // and inverted may dereference them.
    draw_rectangle(e);
    e.text2_canvas = e.canvas->add_text(corner_text(x, y), QPoint(x - 5, y - 2),
                                        Canvas::Anchor::BottomRight, QFont(), kBlack);
    if (inverted(e))
        draw_error(e);
}

void SaveCropVideo(MainWindow& w) {
    window_action(w, "Save Crop Video", [&] {
        // The crop comes from the state, so no editor need be open. Of the four outcomes, only a
        // missing crop ends without a log message.
        const ExportResult result = export_cropped_video(
            video_facts(w.state), w.state.vid_dir.value_or("."), regions_of(w.state));
        switch (result.outcome) {
            case ExportOutcome::NoCrop:
                return;
            case ExportOutcome::UnusableCrop:
                w.append_log("Cropped video is not saved: the crop is empty or inverted\n");
                return;
            case ExportOutcome::UnreadableFrame:
                w.append_log("Cropped video is not saved: the video ends before its last frame\n");
                return;
            case ExportOutcome::Saved:
                w.close_live_window();
                w.append_log("Cropped video is saved in the video directory\n");
                return;
        }
    });
}

}  // namespace skelvanto
