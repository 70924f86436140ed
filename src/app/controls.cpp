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

QCheckBox* make_check(const QString& text, const char* name, bool ticked) {
    auto* check = new QCheckBox(text);
    check->setObjectName(name);
    check->setChecked(ticked);
    theme::style_check_button(check);
    return check;
}

QLineEdit* make_entry(const char* name, const QString& text) {
    auto* entry = new QLineEdit(text);
    entry->setObjectName(name);
    entry->setFixedWidth(theme::char_width(10) + 2 * 5);
    return entry;
}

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
    QObject::connect(widget, &Widget::leftReleased, &w, [&w] { runvideofrompreviewscale(w); });
    QObject::connect(widget, &Widget::leftDragged, &w, [&w] { runvideofrompreviewscale(w); });
}

void connect_toggle(MainWindow& w, QCheckBox* check) {
    // clicked() comes only from the user, after the tick has changed.
    QObject::connect(check, &QCheckBox::clicked, &w, [&w] { runvideofrompreviewscale(w); });
}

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
    grid_place(grid, make_label("Pixel Size [μm/px]", "pixel_size_label"), {.row = 3});
    c.pixel_size = make_entry("pixel_size", "4.8");
    grid_place(grid, c.pixel_size, {.row = 3, .column = 1});
    grid_place(grid, make_label("Magnification", "magnification_label"), {.row = 4});
    c.magnification = make_entry("magnification", "10");
    grid_place(grid, c.magnification, {.row = 4, .column = 1});
    // Row 5 stays empty.
    grid_place(grid, make_label("C-Mount", "c_mount_label"), {.row = 6});
    c.c_mount = make_entry("c_mount", "1");
    grid_place(grid, c.c_mount, {.row = 6, .column = 1});
    c.add_scalebar = make_check("Scale Bar [μm]", "add_scalebar", true);
    grid_place(grid, c.add_scalebar, {.row = 7, .pad = {0, kPad}});
    connect_toggle(w, c.add_scalebar);
    c.scalebar = make_entry("scalebar", "10");
    grid_place(grid, c.scalebar, {.row = 7, .column = 1});

    // Cells stay at the top left; the spare room goes to an empty last row and column.
    grid->setRowStretch(8, 1);
    grid->setColumnStretch(2, 1);
}

void build_parameter_controls(MainWindow& w) {
    Controls& c = w.controls;
    auto* grid = new QGridLayout(w.frame_parameters);
    make_padding_grid(grid);
    grid->setContentsMargins(25, 10, 25, 10);

    c.DrawCrop_button = make_button("Crop Video", "DrawCrop_button");
    QObject::connect(c.DrawCrop_button, &QPushButton::clicked, &w, [&w] { OpenCropCanvas(w); });
    grid_place(grid, c.DrawCrop_button, {.row = 0});
    c.SaveCrop_button = make_button("Save Crop", "SaveCrop_button");
    QObject::connect(c.SaveCrop_button, &QPushButton::clicked, &w, [&w] { SaveCropVideo(w); });
    grid_place(grid, c.SaveCrop_button,
               {.row = 0,
                .column = 0,
                .column_span = 2,
                .pad = {kPad + 45, kPad},
                .align = Qt::AlignRight | Qt::AlignVCenter});
    c.DrawMask_button = make_button("Draw Mask", "DrawMask_button");
    QObject::connect(c.DrawMask_button, &QPushButton::clicked, &w, [&w] { OpenMaskCanvas(w); });
    grid_place(grid, c.DrawMask_button, {.row = 1});

    struct Row {
        QCheckBox** check;  // null for a plain label
        const char* text;
        const char* check_name;
        bool ticked;
        FreeSpinBox** spin;
        const char* spin_name;
        TriggerSlider** slider;
        const char* slider_name;
        int minimum, maximum;
        const char* initial;
    };
    const Row rows[] = {
        {&c.add_global_threshold, "Global Threshold", "add_global_threshold", true,
         &c.global_threshold, "global_threshold", &c.global_threshold_scale,
         "global_threshold_scale", 0, 255, "125"},
        {&c.add_amt, "Adaptive Mean", "add_amt", false, &c.amt_constant, "amt_constant",
         &c.amt_constant_scale, "amt_constant_scale", 1, 15, "3"},
        {&c.add_agt, "Adaptive Gaussian", "add_agt", false, &c.agt_constant, "agt_constant",
         &c.agt_constant_scale, "agt_constant_scale", 1, 15, "3"},
        {&c.add_edge, "Edge Threshold 1", "add_edge", false, &c.edge_threshold_1,
         "edge_threshold_1", &c.edge_threshold_1_scale, "edge_threshold_1_scale", 0, 255, "10"},
        {nullptr, "Edge Threshold 2", "edge_threshold_2_label", false, &c.edge_threshold_2,
         "edge_threshold_2", &c.edge_threshold_2_scale, "edge_threshold_2_scale", 0, 255, "30"},
        {nullptr, "Filter Large", "filter_large_label", false, &c.filter_large, "filter_large",
         &c.filter_large_scale, "filter_large_scale", 0, 100000, "15000"},
        {nullptr, "Filter Small", "filter_small_label", false, &c.filter_small, "filter_small",
         &c.filter_small_scale, "filter_small_scale", 0, 20000, "100"},
    };
    const int parameter_row = 2;
    const int parameter_column = 0;
    int row = parameter_row;
    for (const Row& r : rows) {
        if (r.check) {
            *r.check = make_check(r.text, r.check_name, r.ticked);
            grid_place(grid, *r.check, {.row = row, .column = parameter_column, .pad = {0, kPad}});
            connect_toggle(w, *r.check);
        } else {
            // Indented so that the text lines up with the check buttons' text above.
            grid_place(grid, make_label(r.text, r.check_name),
                       {.row = row, .column = parameter_column, .pad = {kPad + 18, kPad}});
        }
        *r.spin = make_spin(r.spin_name, r.minimum, r.maximum);
        *r.slider = make_slider(r.slider_name, r.minimum, r.maximum);
        share_value(*r.spin, *r.slider);
        (*r.spin)->set_field_text(r.initial);
        grid_place(grid, *r.spin, {.row = row, .column = parameter_column + 1});
        grid_place(grid, *r.slider, {.row = row, .column = parameter_column + 2});
        connect_preview_gestures(w, *r.spin);
        connect_preview_gestures(w, *r.slider);
        ++row;
    }
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(parameter_column + 3, 1);
}

void rerunforendframe(MainWindow& w) {
    Controls& c = w.controls;
    const long long frames = w.state.frames;
    const long long fps = w.state.fps;
    // Refuse before touching anything, so a refused video leaves the previous build in use.
    if (frames - 1 < 1 || fps < 1 || frames < 2) {
        throw Abandon("frame range is empty");
    }

    if (!c.startframe) {
        QGridLayout* tracking = grid_of(w.frame_tracking_mode);
        const CellPlace spin_place{.column = 1, .pad = {kPad + 10, kPad}};
        const struct {
            const char* label;
            FreeSpinBox** spin;
            const char* name;
        } rows[] = {{"Start Frame", &c.startframe, "startframe"},
                    {"Skip Frame", &c.skipframe, "skipframe"},
                    {"End Frame", &c.endframe, "endframe"}};
        int row = 0;
        for (const auto& r : rows) {
            grid_place(tracking, make_label(r.label, nullptr), {.row = row});
            *r.spin = make_spin(r.name, 1, 1);
            CellPlace place = spin_place;
            place.row = row++;
            grid_place(tracking, *r.spin, place);
        }
        tracking->setRowStretch(3, 1);
        tracking->setColumnStretch(2, 1);

        QGridLayout* preview = grid_of(w.frame_preview_mode);
        grid_place(preview, make_label("Preview Frame", nullptr), {.row = 0});
        c.preview_frame = make_spin("preview_frame", 1, 1);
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

        connect_preview_gestures(w, c.preview_frame);
        connect_preview_gestures(w, c.preview_frame_scale);
    }

    c.startframe->set_range(1, frames - 1);
    c.startframe->set_value(1);
    c.skipframe->set_range(1, fps);
    c.skipframe->set_value(1);
    c.endframe->set_range(2, frames);
    c.endframe->set_value(frames);
    c.preview_frame->set_range(1, frames);
    c.preview_frame_scale->setRange(1, static_cast<int>(std::min<long long>(frames, INT_MAX)));
    c.preview_frame->set_value(1);
    c.preview_frame_scale->setValue(1);
}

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

RunControlTexts run_control_texts(const Controls& c) {
    RunControlTexts t;
    t.pixel_size = c.pixel_size->text().toStdString();
    t.magnification = c.magnification->text().toStdString();
    t.c_mount = c.c_mount->text().toStdString();
    t.var_add_scalebar = check_text(c.add_scalebar).toStdString();
    t.scalebar = c.scalebar->text().toStdString();
    if (c.startframe) {
        t.startframe = c.startframe->field_text().toStdString();
        t.skipframe = c.skipframe->field_text().toStdString();
        t.endframe = c.endframe->field_text().toStdString();
    }
    if (c.preview_frame)
        t.preview_frame = c.preview_frame->field_text().toStdString();
    return t;
}

void apply_control_texts(Controls& c, const SegmentationControlTexts& s, const RunControlTexts& r) {
    auto text = [](const std::string& t) { return QString::fromStdString(t); };
    auto check = [](QCheckBox* box, const std::string& t) { box->setChecked(t == "1"); };
    check(c.add_global_threshold, s.var_add_global_threshold);
    c.global_threshold->set_field_text(text(s.global_threshold));
    check(c.add_amt, s.var_add_amt);
    c.amt_constant->set_field_text(text(s.amt_constant));
    check(c.add_agt, s.var_add_agt);
    c.agt_constant->set_field_text(text(s.agt_constant));
    check(c.add_edge, s.var_add_edge);
    c.edge_threshold_1->set_field_text(text(s.edge_threshold_1));
    c.edge_threshold_2->set_field_text(text(s.edge_threshold_2));
    c.filter_large->set_field_text(text(s.filter_large));
    c.filter_small->set_field_text(text(s.filter_small));
    if (c.bright_object)
        c.bright_object->setChecked(s.var_add_bright_object == "1");
    c.pixel_size->setText(text(r.pixel_size));
    c.magnification->setText(text(r.magnification));
    c.c_mount->setText(text(r.c_mount));
    check(c.add_scalebar, r.var_add_scalebar);
    c.scalebar->setText(text(r.scalebar));
    if (c.startframe) {
        c.startframe->set_field_text(text(r.startframe));
        c.skipframe->set_field_text(text(r.skipframe));
        c.endframe->set_field_text(text(r.endframe));
    }
    if (c.preview_frame)
        c.preview_frame->set_field_text(text(r.preview_frame));
}

SegmentationControlTexts segmentation_control_texts(const Controls& c) {
    SegmentationControlTexts t;
    t.var_add_global_threshold = check_text(c.add_global_threshold).toStdString();
    t.global_threshold = c.global_threshold->field_text().toStdString();
    t.var_add_amt = check_text(c.add_amt).toStdString();
    t.amt_constant = c.amt_constant->field_text().toStdString();
    t.var_add_agt = check_text(c.add_agt).toStdString();
    t.agt_constant = c.agt_constant->field_text().toStdString();
    t.var_add_edge = check_text(c.add_edge).toStdString();
    t.edge_threshold_1 = c.edge_threshold_1->field_text().toStdString();
    t.edge_threshold_2 = c.edge_threshold_2->field_text().toStdString();
    t.filter_large = c.filter_large->field_text().toStdString();
    t.filter_small = c.filter_small->field_text().toStdString();
    const bool bright = c.bright_object && c.bright_object->isChecked();
    t.var_add_bright_object = QString(bright ? "1" : "0").toStdString();
    return t;
}

}  // namespace skelvanto
