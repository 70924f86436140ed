/*
 * Builds the widgets that hold the parameters and carries their values to and from text. The
 * builders create the controls, record those that stand for a parameter through bind_control, and
 * place them in a pane's grid; control_texts and apply_control_texts then walk the parameter table
 * and read or write what is recorded. The frame-range controls come last, since rerunforendframe
 * needs the frame count and rate in w.state. Mouse gestures and ticks end in
 * runvideofrompreviewscale, which goes on to RunVideo only while preview_tab is 1.
 */
#include "app/controls.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/actions.h"
#include "app/free_spin_box.h"
#include "app/grid_place.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "common/abandon.h"

namespace skelvanto {

namespace {

constexpr int kPad = 2;  // cell padding on each side, throughout the panes

QLabel* make_label(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    if (name)
        label->setObjectName(name);
    theme::style_label(label);
    return label;
}

QCheckBox* make_check(Controls& c, Param p, const QString& text) {
    const ParameterRow& row = parameter(p);
    auto* check = new QCheckBox(text);
    bind_control(c, p, check);
    check->setChecked(std::string_view(row.default_text) == "1");
    theme::style_check_button(check);
    return check;
}

QLineEdit* make_entry(Controls& c, Param p) {
    auto* entry = new QLineEdit(parameter(p).default_text);
    bind_control(c, p, entry);
    entry->setFixedWidth(theme::char_width(10) + 2 * 5);
    return entry;
}

// A label with the parameter's unit in brackets, as the Controls pane shows it.
QString label_with_unit(const char* label, const char* unit) {
    // An empty unit adds no brackets: "Length" with "mm" gives "Length [mm]", with "" just
    // "Length". `unit` must not be null, because its first character is read.
    QString text = QString::fromUtf8(label);
    if (*unit)
        text += QStringLiteral(" [") + QString::fromUtf8(unit) + QStringLiteral("]");
    return text;
}

// The field starts out empty, because set_range only stores the limits; the caller has to put a
// text or value in.
FreeSpinBox* make_spin(const char* name, long long minimum, long long maximum) {
    auto* spin = new FreeSpinBox;
    spin->setObjectName(name);
    spin->set_range(minimum, maximum);
    spin->setFixedWidth(theme::char_width(10) + 2 * 5 + 16);
    return spin;
}

TriggerSlider* make_slider(const char* name, int minimum, int maximum) {
    auto* slider = new TriggerSlider;
    slider->setObjectName(name);
    slider->setRange(minimum, maximum);
    // The palette's Window colour is painted behind the slider only with this fill switched on, so
    // the two settings belong together.
    slider->setAutoFillBackground(true);
    QPalette pal = slider->palette();
    pal.setColor(QPalette::Window, theme::pane_background);
    slider->setPalette(pal);
    return slider;
}

QPushButton* make_button(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    theme::style_button(button);
    button->setFixedWidth(theme::char_width(12) + 12);
    return button;
}

// Every gesture that re-runs the preview: release and drag, after the control took its value.
template <typename Widget>
void connect_preview_gestures(MainWindow& w, Widget* widget) {
    // A template, because both widget classes declare signals of these names but share no base
    // class that does. With `w` as context object, the connections end when the window is
    // destroyed.
    QObject::connect(widget, &Widget::leftReleased, &w, [&w] { runvideofrompreviewscale(w); });
    QObject::connect(widget, &Widget::leftDragged, &w, [&w] { runvideofrompreviewscale(w); });
}

void connect_toggle(MainWindow& w, QCheckBox* check) {
    // clicked() comes only from the user, after the tick has changed.
    QObject::connect(check, &QCheckBox::clicked, &w, [&w] { runvideofrompreviewscale(w); });
}

// The cast is unchecked: the widget must already have a QGridLayout as its layout when a builder
// asks for it.
QGridLayout* grid_of(QWidget* widget) {
    return static_cast<QGridLayout*>(widget->layout());
}

}  // namespace

QString check_text(const QCheckBox* check) {
    return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

void build_calibration_controls(MainWindow& w) {
    Controls& c = w.controls;
    QGridLayout* grid = grid_of(w.frame_control);
    // Rows 3 to 6 (row 5 stays empty): the calibration entries.
    const struct {
        Param p;
        QLineEdit** entry;
        int row;
    } entries[] = {{Param::PixelSize, &c.pixel_size, 3},
                   {Param::Magnification, &c.magnification, 4},
                   {Param::CMount, &c.c_mount, 6}};
    for (const auto& e : entries) {
        const ParameterRow& row = parameter(e.p);
        grid_place(grid,
                   make_label(label_with_unit(row.label, row.unit),
                              (std::string(row.control) + "_label").c_str()),
                   {.row = e.row});
        *e.entry = make_entry(c, e.p);
        grid_place(grid, *e.entry, {.row = e.row, .column = 1});
    }
    const ParameterRow& bar = parameter(Param::ShowScaleBar);
    // Tick and length share row 7, so the check button's text borrows the unit of the length entry
    // beside it. Only the tick is connected to the preview here; typing a length runs nothing by
    // itself.
    c.add_scalebar = make_check(c, Param::ShowScaleBar,
                                label_with_unit(bar.label, parameter(Param::ScaleBarLength).unit));
    grid_place(grid, c.add_scalebar, {.row = 7, .pad = {0, kPad}});
    connect_toggle(w, c.add_scalebar);
    c.scalebar = make_entry(c, Param::ScaleBarLength);
    grid_place(grid, c.scalebar, {.row = 7, .column = 1});

    // Cells stay at the top left; the spare room goes to an empty last row and column.
    grid->setRowStretch(8, 1);
    grid->setColumnStretch(2, 1);
}

// Creates the pane's grid itself, so the frame must not have a layout yet: Qt does not replace an
// existing one.
void build_parameter_controls(MainWindow& w) {
    Controls& c = w.controls;
    auto* grid = new QGridLayout(w.frame_parameters);
    make_padding_grid(grid);
    // Must follow make_padding_grid, which sets the margins to 0.
    grid->setContentsMargins(25, 10, 25, 10);

    c.DrawCrop_button = make_button("Crop Video", "DrawCrop_button");
    QObject::connect(c.DrawCrop_button, &QPushButton::clicked, &w, [&w] { OpenCropCanvas(w); });
    grid_place(grid, c.DrawCrop_button, {.row = 0});
    c.SaveCrop_button = make_button("Save Crop", "SaveCrop_button");
    QObject::connect(c.SaveCrop_button, &QPushButton::clicked, &w, [&w] { SaveCropVideo(w); });
    // Starts in the same cell as DrawCrop_button but spans two columns; the right alignment is
    // what sets the two buttons apart.
    grid_place(grid, c.SaveCrop_button,
               {.row = 0,
                .column = 0,
                .column_span = 2,
                .pad = {kPad + 45, kPad},
                .align = Qt::AlignRight | Qt::AlignVCenter});
    c.DrawMask_button = make_button("Draw Mask", "DrawMask_button");
    QObject::connect(c.DrawMask_button, &QPushButton::clicked, &w, [&w] { OpenMaskCanvas(w); });
    grid_place(grid, c.DrawMask_button, {.row = 1});

    // Where each segmentation control is kept by name.
    const auto check_of = [&c](Param p) -> QCheckBox** {
        // Gives the address of the member so that the loop below can fill it. A check button
        // without a case, such as ShowScaleBar, gives null and is passed over by the loop.
        switch (p) {
            case Param::UseGlobalThreshold:
                return &c.add_global_threshold;
            case Param::UseAdaptiveMean:
                return &c.add_amt;
            case Param::UseAdaptiveGaussian:
                return &c.add_agt;
            case Param::UseEdges:
                return &c.add_edge;
            default:
                return nullptr;
        }
    };
    // A SpinSlider parameter needs a case here, because the loop writes through both pointers
    // without testing them.
    const auto spin_of = [&c](Param p) -> std::pair<FreeSpinBox**, TriggerSlider**> {
        switch (p) {
            case Param::GlobalThreshold:
                return {&c.global_threshold, &c.global_threshold_scale};
            case Param::AdaptiveMeanConstant:
                return {&c.amt_constant, &c.amt_constant_scale};
            case Param::AdaptiveGaussianConstant:
                return {&c.agt_constant, &c.agt_constant_scale};
            case Param::EdgeThreshold1:
                return {&c.edge_threshold_1, &c.edge_threshold_1_scale};
            case Param::EdgeThreshold2:
                return {&c.edge_threshold_2, &c.edge_threshold_2_scale};
            case Param::FilterLarge:
                return {&c.filter_large, &c.filter_large_scale};
            case Param::FilterSmall:
                return {&c.filter_small, &c.filter_small_scale};
            default:
                return {nullptr, nullptr};
        }
    };
    // One grid row per spin box of the table, in its order; a check button just before a spin
    // box in the table switches that row's detector and stands in front of it, any other spin
    // box gets its label there.
    const int parameter_row = 2;
    const int parameter_column = 0;
    int row = parameter_row;
    // Holds a check button until the next spin box gives it a row. When one check button is
    // followed by two spin boxes, the first gets the check button in front of it and the second,
    // with this null again, a label.
    QCheckBox* pending_check = nullptr;
    for (const ParameterRow& r : kParameters) {
        if (r.control_kind == ControlKind::CheckButton && check_of(r.id)) {
            pending_check = *check_of(r.id) = make_check(c, r.id, r.label);
            continue;
        }
        if (r.control_kind != ControlKind::SpinSlider)
            continue;
        if (pending_check) {
            grid_place(grid, pending_check,
                       {.row = row, .column = parameter_column, .pad = {0, kPad}});
            connect_toggle(w, pending_check);
            pending_check = nullptr;
        } else {
            // Indented so that the text lines up with the check buttons' text above.
            grid_place(grid, make_label(r.label, (std::string(r.control) + "_label").c_str()),
                       {.row = row, .column = parameter_column, .pad = {kPad + 18, kPad}});
        }
        const auto [spin, slider] = spin_of(r.id);
        *spin = make_spin(r.control, r.minimum, r.maximum);
        bind_control(c, r.id, *spin);
        *slider = make_slider((std::string(r.control) + "_scale").c_str(), r.minimum, r.maximum);
        // The pair is linked before the default text goes in, so that the text change also moves
        // the slider; in the other order the slider would not follow the default.
        share_value(*spin, *slider);
        (*spin)->set_field_text(r.default_text);
        grid_place(grid, *spin, {.row = row, .column = parameter_column + 1});
        grid_place(grid, *slider, {.row = row, .column = parameter_column + 2});
        connect_preview_gestures(w, *spin);
        connect_preview_gestures(w, *slider);
        ++row;
    }
    // `row` is now the first free row: seven spin boxes would fill rows 2 to 8 and leave the spare
    // height to row 9.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(parameter_column + 3, 1);
}

// Creates the widgets on the first accepted call and afterwards only resets ranges and values, so
// the pointers in Controls stay the same. 100 frames at 25 fps give Start Frame 1..99, Skip Frame
// 1..25 and End Frame 2..100; a single frame would give Start Frame 1..0 and is refused.
void rerunforendframe(MainWindow& w) {
    Controls& c = w.controls;
    const long long frames = w.state.frames;
    const long long fps = w.state.fps;
    // Refuse before touching anything, so a refused video leaves the previous build in use.
    if (frames - 1 < 1 || fps < 1 || frames < 2) {
        throw Abandon("frame range is empty");
    }

    // A null startframe stands for the whole group: none of the frame-range controls exists yet.
    if (!c.startframe) {
        QGridLayout* tracking = grid_of(w.frame_tracking_mode);
        const CellPlace spin_place{.column = 1, .pad = {kPad + 10, kPad}};
        const struct {
            Param p;
            FreeSpinBox** spin;
        } rows[] = {{Param::StartFrame, &c.startframe},
                    {Param::SkipFrame, &c.skipframe},
                    {Param::EndFrame, &c.endframe}};
        int row = 0;
        for (const auto& r : rows) {
            grid_place(tracking, make_label(parameter(r.p).label, nullptr), {.row = row});
            *r.spin = make_spin(parameter(r.p).control, 1, 1);
            bind_control(c, r.p, *r.spin);
            CellPlace place = spin_place;
            place.row = row++;
            grid_place(tracking, *r.spin, place);
        }
        tracking->setRowStretch(3, 1);
        tracking->setColumnStretch(2, 1);

        QGridLayout* preview = grid_of(w.frame_preview_mode);
        grid_place(preview, make_label(parameter(Param::PreviewFrame).label, nullptr), {.row = 0});
        c.preview_frame = make_spin(parameter(Param::PreviewFrame).control, 1, 1);
        bind_control(c, Param::PreviewFrame, c.preview_frame);
        grid_place(preview, c.preview_frame, {.row = 0, .column = 1});
        c.preview_frame_scale = make_slider("preview_frame_scale", 1, 1);
        c.preview_frame_scale->setFixedSize(160, 20);
        grid_place(preview, c.preview_frame_scale,
                   {.row = 1,
                    .column = 0,
                    .column_span = 2,
                    .pad = {kPad + 5, kPad},
                    .align = Qt::AlignHCenter | Qt::AlignVCenter});
        share_value(c.preview_frame, c.preview_frame_scale);
        preview->setRowStretch(2, 1);
        preview->setColumnStretch(2, 1);

        // Connections belong inside this block: made on every call they would add up, and one
        // release would ask for the preview several times.
        connect_preview_gestures(w, c.preview_frame);
        connect_preview_gestures(w, c.preview_frame_scale);
    }

    // set_range leaves the field's text alone, so each range is followed by a value; otherwise the
    // previous video's text would stay, even outside the new range.
    c.startframe->set_range(1, frames - 1);
    c.startframe->set_value(1);
    c.skipframe->set_range(1, fps);
    c.skipframe->set_value(1);
    c.endframe->set_range(2, frames);
    c.endframe->set_value(frames);
    // Kept as text, and taken after the value is set, because settings_texts compares texts: 500
    // frames give "500".
    c.endframe_opened = c.endframe->field_text();
    c.preview_frame->set_range(1, frames);
    // QSlider counts in int, hence the cap. A shorter video can make this call pull the slider in
    // and so rewrite the field through share_value, which is why the value 1 is set after it.
    c.preview_frame_scale->setRange(1, static_cast<int>(std::min<long long>(frames, INT_MAX)));
    c.preview_frame->set_value(1);
    c.preview_frame_scale->setValue(1);
}

// Tabs are told apart by their visible text, so a renamed tab needs the same change here. A tab
// with another text leaves preview_tab as it was.
void on_tab_change(MainWindow& w) {
    const QString text = w.notebook_control->tabText(w.notebook_control->currentIndex());
    if (text == "Preview Mode") {
        w.state.preview_tab = 1;
    } else if (text == "Tracking Mode") {
        w.state.preview_tab = 0;
    }
}

void runvideofrompreviewscale(MainWindow& w) {
    if (w.state.preview_tab == 1)
        RunVideo(w);
}

// The text functions below cast the recorded object by the parameter's control_kind without a
// check, so `control` must be of the matching class, such as a QLineEdit for Entry or a
// FreeSpinBox for SpinSlider. A later call for the same parameter replaces the record.
void bind_control(Controls& c, Param p, QObject* control) {
    control->setObjectName(parameter(p).control);
    c.bound[static_cast<std::size_t>(p)] = control;
}

// Spin box and entry texts are taken raw, in range or not; numbers are parsed only by whoever uses
// the result.
ParameterTexts control_texts(const Controls& c) {
    ParameterTexts texts;
    for (const ParameterRow& row : kParameters) {
        if (row.control_kind == ControlKind::None) {
            texts[row.id] = c.without_control[row.id];
            continue;
        }
        QObject* control = c.bound[static_cast<std::size_t>(row.id)];
        if (!control)
            continue;
        QString text;
        switch (row.control_kind) {
            case ControlKind::CheckButton:
            case ControlKind::DialogCheck:
                text = check_text(static_cast<QCheckBox*>(control));
                break;
            case ControlKind::MenuSwitch:
                text = static_cast<QAction*>(control)->isChecked() ? "1" : "0";
                break;
            case ControlKind::Entry:
            case ControlKind::DialogEntry:
                text = static_cast<QLineEdit*>(control)->text();
                break;
            case ControlKind::SpinSlider:
            case ControlKind::FrameSpin:
                text = static_cast<FreeSpinBox*>(control)->field_text();
                break;
            case ControlKind::None:
                break;
        }
        texts[row.id] = text.toStdString();
    }
    return texts;
}

ParameterTexts settings_texts(const Controls& c) {
    ParameterTexts texts = control_texts(c);
    // Before a video is opened there is no End Frame control, and the text passes through.
    // Afterwards the texts must match exactly: with "500" recorded at opening, a typed "500" also
    // becomes kLastFrameText, while "0500" or "499" is kept.
    if (c.endframe && texts[Param::EndFrame] == c.endframe_opened.toStdString())
        texts[Param::EndFrame] = kLastFrameText;
    return texts;
}

// Mirrors control_texts, with the same casts. A text whose control is not built yet is skipped and
// not remembered, so frame-range texts have to be applied after rerunforendframe, which would also
// reset them.
void apply_control_texts(Controls& c, const ParameterTexts& texts) {
    for (const ParameterRow& row : kParameters) {
        if (row.control_kind == ControlKind::None) {
            c.without_control[row.id] = texts[row.id];
            continue;
        }
        QObject* control = c.bound[static_cast<std::size_t>(row.id)];
        if (!control)
            continue;
        QString text = QString::fromStdString(texts[row.id]);
        // Settings saved as "last" with a 500-frame video thus show "300" when a 300-frame video
        // is open.
        if (row.id == Param::EndFrame && text == kLastFrameText)
            text = c.endframe_opened;
        switch (row.control_kind) {
            case ControlKind::CheckButton:
            case ControlKind::DialogCheck:
                // setChecked does not emit clicked(), so the handler from connect_toggle does not
                // start a preview run.
                static_cast<QCheckBox*>(control)->setChecked(text == "1");
                break;
            case ControlKind::MenuSwitch:
                static_cast<QAction*>(control)->setChecked(text == "1");
                break;
            case ControlKind::Entry:
            case ControlKind::DialogEntry:
                static_cast<QLineEdit*>(control)->setText(text);
                break;
            case ControlKind::SpinSlider:
            case ControlKind::FrameSpin:
                // The text goes in unparsed and unclamped; a readable one also moves the paired
                // slider through share_value.
                static_cast<FreeSpinBox*>(control)->set_field_text(text);
                break;
            case ControlKind::None:
                break;
        }
    }
}

}  // namespace skelvanto
