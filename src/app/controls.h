#pragma once

#include <QString>
#include <array>

#include "parameters/parameter_table.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;

namespace skelvanto {

class FreeSpinBox;
class MainWindow;
class TriggerSlider;

// Every control that carries a parameter. The widgets are owned by their panes; this only
// names them.
struct Controls {
    // Controls pane, rows 3 to 7: calibration and scale bar.
    QLineEdit* pixel_size = nullptr;
    QLineEdit* magnification = nullptr;
    QLineEdit* c_mount = nullptr;
    QCheckBox* add_scalebar = nullptr;
    QLineEdit* scalebar = nullptr;

    // Notebook pages: frame range.
    FreeSpinBox* startframe = nullptr;
    FreeSpinBox* skipframe = nullptr;
    FreeSpinBox* endframe = nullptr;
    // End Frame's text as opening the video set it: the video's last frame.
    QString endframe_opened;
    FreeSpinBox* preview_frame = nullptr;
    TriggerSlider* preview_frame_scale = nullptr;

    // Parameters pane.
    QPushButton* DrawCrop_button = nullptr;
    QPushButton* SaveCrop_button = nullptr;
    QPushButton* DrawMask_button = nullptr;
    QCheckBox* add_global_threshold = nullptr;
    QCheckBox* add_amt = nullptr;
    QCheckBox* add_agt = nullptr;
    QCheckBox* add_edge = nullptr;
    FreeSpinBox* global_threshold = nullptr;
    FreeSpinBox* amt_constant = nullptr;
    FreeSpinBox* agt_constant = nullptr;
    FreeSpinBox* edge_threshold_1 = nullptr;
    FreeSpinBox* edge_threshold_2 = nullptr;
    FreeSpinBox* filter_large = nullptr;
    FreeSpinBox* filter_small = nullptr;
    TriggerSlider* global_threshold_scale = nullptr;
    TriggerSlider* amt_constant_scale = nullptr;
    TriggerSlider* agt_constant_scale = nullptr;
    TriggerSlider* edge_threshold_1_scale = nullptr;
    TriggerSlider* edge_threshold_2_scale = nullptr;
    TriggerSlider* filter_large_scale = nullptr;
    TriggerSlider* filter_small_scale = nullptr;

    // Menu "Mask/Crop": a checkable entry.
    QAction* bright_object = nullptr;

    // The dialog of the menu entry "Tracking...": line entries.
    QLineEdit* max_objects = nullptr;
    QLineEdit* max_speed = nullptr;
    QLineEdit* max_gap_frames = nullptr;
    QCheckBox* subtract_background = nullptr;
    QLineEdit* background_window_frames = nullptr;
    QLineEdit* background_sample_frames = nullptr;

    // The control of each parameter once it is built (the frame-range controls only once a video
    // is opened), as the parameter table places it: what the texts are read from and put into.
    std::array<QObject*, kParameterCount> bound{};
    // The texts of the parameters without a control (ControlKind::None), as the last settings
    // file put them, so that saving the settings keeps them.
    ParameterTexts without_control;
};

// Records `control` as the control of `p`, named as the parameter table names it.
void bind_control(Controls& c, Param p, QObject* control);

// The value of a check button as a control text: "1" when ticked, "0" when clear.
QString check_text(const QCheckBox* check);

// Builds the calibration and scale-bar rows of the Controls pane.
void build_calibration_controls(MainWindow& w);

// Builds the buttons and segmentation rows of the Parameters pane.
void build_parameter_controls(MainWindow& w);

// Rebuilds the frame-range controls from `frames` and `fps` of the application state: Start
// Frame 1 of 1..frames-1, Skip Frame 1 of 1..fps, End Frame `frames` of 2..frames, Preview Frame
// 1 of 1..frames. A range whose upper end lies below its lower end throws Abandon, and the
// controls of the previous build stay as they were.
void rerunforendframe(MainWindow& w);

// The selected tab decides the mode: "Preview Mode" sets preview_tab 1, "Tracking Mode" 0.
void on_tab_change(MainWindow& w);

// The preview trigger: runs RunVideo when Preview Mode is selected, otherwise nothing.
void runvideofrompreviewscale(MainWindow& w);

// Every parameter's text as its control holds it; a control not built yet gives its default, a
// parameter without a control the text last applied.
ParameterTexts control_texts(const Controls& c);

// The texts as a settings file keeps them: an End Frame still at the last frame, where opening
// the video put it, is written "last", so that the file tracks any other video whole too; one
// the user typed is kept as typed.
ParameterTexts settings_texts(const Controls& c);

// Puts the texts into the controls that are built, as typing them would leave them, and keeps
// those of the parameters without a control; an End Frame of "last" shows the open video's last
// frame. Nothing is run.
void apply_control_texts(Controls& c, const ParameterTexts& texts);

}  // namespace skelvanto
