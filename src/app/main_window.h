#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "app/app_state.h"
#include "app/platform.h"
#include "common/version.h"
#include "tracking/run_driver.h"
#include "tracking/run_types.h"

#include <memory>
#include <optional>

class QAction;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;

namespace skelvanto {

class Canvas;
struct Controls;
class LiveResultsWindow;
class MaskEditor;
class CropEditor;
class TrackingDialog;
class VelocityPlotView;

inline constexpr const char* kProgramTitle = "Skelvanto v" SKELVANTO_PROGRAM_VERSION;
inline const QString kWelcomeLine = QStringLiteral(
    "Welcome! To start, click \"Open Video\" and click the video you want to analyze. For more "
    "detail, click on \"Help\".\n");

// The one main window: panes at fixed pixel positions over a 1920 x 980 area below the menu bar,
// and the application state. Actions are free functions over it (AddVideo, RunVideo, ...).
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(Platform platform, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState state;
    Platform platform;

  private:
    std::unique_ptr<Controls> controls_;  // before `controls`, which is bound to it

  public:
    // Every control that carries a parameter (app/controls.h). A reference, so that this header
    // does without the controls' header: the controls are built into the window's panes, and
    // their code includes this one.
    Controls& controls;

    // Panes.
    Canvas* canvas_image = nullptr;
    Canvas* canvas_figure = nullptr;
    VelocityPlotView* velocity_plot = nullptr;  // the figure in canvas_figure, once a run drew one
    QGroupBox* frame_control = nullptr;
    QGroupBox* frame_parameters = nullptr;
    QGroupBox* frame_log = nullptr;
    QTabWidget* notebook_control = nullptr;
    QWidget* frame_preview_mode = nullptr;
    QWidget* frame_tracking_mode = nullptr;

    // Message log pane.
    QPlainTextEdit* log = nullptr;
    QScrollBar* ys = nullptr;
    QPushButton* save_log_button = nullptr;
    QPushButton* copy_log_button = nullptr;
    QPushButton* del_log_button = nullptr;
    QPushButton* save_ss_button = nullptr;

    // Controls pane buttons.
    QPushButton* openFile = nullptr;
    QPushButton* open_vid_dir = nullptr;
    QPushButton* RunVideo_button = nullptr;
    QPushButton* open_sav_dir = nullptr;

    // Menu entries.
    QAction* menu_open_video = nullptr;
    QAction* menu_run_video = nullptr;
    QAction* menu_save_screenshot = nullptr;
    QAction* menu_load_settings = nullptr;
    QAction* menu_save_settings = nullptr;
    QAction* menu_field_log = nullptr;
    QAction* menu_exit = nullptr;
    QAction* menu_draw_mask = nullptr;
    QAction* menu_crop_video = nullptr;
    QAction* menu_save_crop_video = nullptr;
    QAction* menu_tracking = nullptr;
    QAction* menu_help = nullptr;
    QAction* menu_jokes = nullptr;
    QAction* menu_about = nullptr;

    // Inserts `text` at the very end of the log, after anything the user typed, wherever the
    // insert cursor is. Adds no line break and leaves the view where it was.
    void append_log(const QString& text);
    void append_log(const std::string& text) { append_log(QString::fromStdString(text)); }
    void append_log(const char* text) { append_log(QString::fromUtf8(text)); }
    void scroll_log_to_end();
    QString log_text() const;

    // Ends the program without asking (after the exit question was answered with OK).
    void close_confirmed();

    // The live results window of tracking runs, created on first use and reused by later runs.
    LiveResultsWindow& live_window();
    void close_live_window();

    // Marks the length of a run; runs never overlap.
    class RunScope {
      public:
        explicit RunScope(MainWindow& w) : w_(w) { w_.run_in_progress_ = true; }
        ~RunScope() { w_.run_in_progress_ = false; }

      private:
        MainWindow& w_;
    };
    bool run_in_progress() const { return run_in_progress_; }

    // The dialog of the menu entry "Tracking...", built hidden with the window (its entries are
    // among the controls).
    TrackingDialog* tracking_dialog = nullptr;

    // The region editors while they are open; whether a crop editor was ever opened.
    QPointer<MaskEditor> mask_editor;
    QPointer<CropEditor> crop_editor;
    bool crop_editor_opened = false;

    // The record and the results of the last run that ran to its end.
    std::optional<RunRecord> last_run;
    std::optional<RunResults> last_results;

    // The field log chosen with File > Field Log..., for the next tracking run, which takes it.
    std::optional<FieldRequest> field_log;

    // The frames of preview runs: the readers stay where the last preview left them, and the
    // video's packet index lets a preview start at the keyframe before its frame.
    PreviewFrames previews{FrameAccess::FromKeyframes};
    // The background estimate of the last preview, for the next preview and run of the same file
    // and settings.
    BackgroundCache backgrounds;

  signals:
    // A run has begun: the video is open and the run is about to read it.
    void runStarted();
    // A run has returned; `completed` is false when it was abandoned.
    void runFinished(bool completed);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menus();
    void build_panes();
    void build_notebook();
    void build_log_pane();
    void build_control_buttons();
    void build_shortcuts();

    bool close_confirmed_ = false;
    bool run_in_progress_ = false;
    std::unique_ptr<LiveResultsWindow> live_window_;
};

// The window manager's close request and the menu entry "Exit": asks, then ends the program.
void on_closing(MainWindow& w);

}  // namespace skelvanto
