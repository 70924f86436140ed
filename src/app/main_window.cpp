/*
 * Builds the main window and connects it to the program's actions. The constructor sets the start
 * values of `state`, then builds menus, panes, notebook, log and buttons in an order that matters:
 * later steps fill frames and layouts that earlier ones made. Menu entries and buttons hold no
 * logic of their own; a click calls a free function with this window. Text reaches the log through
 * append_log. Closing goes through on_closing, which asks first, and close_confirmed, which sets
 * the flag that lets closeEvent accept.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QTextCursor>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/grid_place.h"
#include "app/live_results_window.h"
#include "app/theme.h"
#include "app/tracking_dialog.h"

namespace skelvanto {

namespace {

// Below the image canvas, which fills the top 590 px, four panes share the width: Controls 260,
// Parameters 410, the log 600 and the figure 650, which add up to 1920. Widening one means moving
// its neighbours, since no layout manages them.
constexpr int kAreaWidth = 1920;
constexpr int kAreaHeight = 980;
// The menu bar's height: the screenshot rectangle starts 30 px down (below a title bar) and is
// 1000 px high, so it holds exactly this bar and the 980 px below it.
constexpr int kMenuBarHeight = 20;

QGroupBox* labelled_frame(const QString& caption, const QRect& geometry, QWidget* parent) {
    auto* frame = new QGroupBox(caption, parent);
    frame->setGeometry(geometry);
    frame->setStyleSheet(
        "QGroupBox { background: #1f1f1f; border: 1px solid #5a5a5a; margin-top: 7px; }"
        "QGroupBox::title { color: white; subcontrol-origin: margin; left: 8px; padding: 0 2px; }");
    return frame;
}

QPushButton* dark_button(const QString& text, int chars, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    theme::style_button(button);
    button->setFixedWidth(theme::char_width(chars) + 12);
    return button;
}

}  // namespace

MainWindow::MainWindow(Platform platform_in, QWidget* parent)
    : QMainWindow(parent),
      platform(std::move(platform_in)),
      controls_(std::make_unique<Controls>()),
      controls(*controls_) {
    // Start-up steps, in their order; the structuring element of the segmentation is created
    // with the pipeline itself.
    setWindowTitle(kProgramTitle);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::window_background);
    setPalette(pal);
    setAutoFillBackground(true);
    setFont(theme::default_font());

    state.frames = 2;
    state.fps = 1;
    state.filename.clear();
    state.dir_path = QDir::currentPath().toStdString();

    build_menus();
    // build_panes must come before everything that uses centralWidget(), frame_control or its
    // grid: the notebook, the two labelled frames and the control buttons.
    build_panes();
    build_notebook();
    state.preview_tab = 1;
    // Connected only after the notebook is filled, because QTabWidget already emits currentChanged
    // when its first tab is added, and on_tab_change would then run on a window whose controls are
    // not built.
    connect(notebook_control, &QTabWidget::currentChanged, this, [this] { on_tab_change(*this); });

    frame_parameters = labelled_frame("Parameters", QRect(260, 590, 410, 400), centralWidget());
    frame_log = labelled_frame("Message Log and Notes (you can type and select text)",
                               QRect(670, 590, 600, 400), centralWidget());
    build_log_pane();
    build_control_buttons();
    rerunforendframe(*this);
    build_calibration_controls(*this);
    build_parameter_controls(*this);
    build_shortcuts();

    // 980 px of panes and 20 px of menu bar make 1000. The minimum equals the start size, so the
    // window can grow but not shrink below it.
    resize(kAreaWidth, kAreaHeight + kMenuBarHeight);
    setMinimumSize(kAreaWidth, kAreaHeight + kMenuBarHeight);
    move(0, 0);
}

// Defined here rather than in the header because unique_ptr needs the complete Controls and
// LiveResultsWindow to delete them, and the header only declares them.
MainWindow::~MainWindow() = default;

// live_window_ owns the window until the main window is destroyed, and close_live_window() only
// hides it, so a returned reference stays valid after closing.
LiveResultsWindow& MainWindow::live_window() {
    if (!live_window_)
        live_window_ = std::make_unique<LiveResultsWindow>();
    return *live_window_;
}

void MainWindow::close_live_window() {
    if (live_window_)
        live_window_->hide();
}

void MainWindow::build_menus() {
    QMenuBar* bar = menuBar();
    bar->setFixedHeight(kMenuBarHeight);
    // A native menu bar, as on macOS, would sit outside the window and break the count of 20 px
    // above the panes.
    bar->setNativeMenuBar(false);

    QMenu* file = bar->addMenu("File");
    menu_open_video = file->addAction("Open Video", this, [this] { AddVideo(*this); });
    menu_open_video->setShortcut(QKeySequence::Open);
    menu_run_video = file->addAction("Run Video", this, [this] { RunVideo(*this); });
    menu_run_video->setShortcut(QKeySequence("Ctrl+R"));
    menu_save_screenshot =
        file->addAction("Save Screenshot", this, [this] { saveScreenshot(*this); });
    menu_save_screenshot->setShortcut(QKeySequence("Ctrl+Shift+S"));
    file->addSeparator();
    menu_load_settings = file->addAction("Load Settings...", this, [this] { LoadSettings(*this); });
    menu_save_settings = file->addAction("Save Settings...", this, [this] { SaveSettings(*this); });
    menu_field_log = file->addAction("Field Log...", this, [this] { LoadFieldLog(*this); });
    file->addSeparator();
    menu_exit = file->addAction("Exit", this, [this] { on_closing(*this); });
    menu_exit->setShortcut(QKeySequence("Ctrl+Q"));

    QMenu* regions = bar->addMenu("Mask/Crop");
    menu_draw_mask = regions->addAction("Draw Mask", this, [this] { OpenMaskCanvas(*this); });
    menu_crop_video = regions->addAction("Crop Video", this, [this] { OpenCropCanvas(*this); });
    menu_save_crop_video =
        regions->addAction("Save Crop Video", this, [this] { SaveCropVideo(*this); });
    regions->addSeparator();
    // A segmentation setting like the check buttons of the Parameters pane, kept here so that the
    // panes keep their layout: read by every run, and a change shows at once in Preview Mode.
    controls.bright_object = regions->addAction(parameter(Param::BrightObject).label);
    bind_control(controls, Param::BrightObject, controls.bright_object);
    controls.bright_object->setCheckable(true);
    // The signal triggered, like clicked on the check box below, is not emitted by setChecked, so
    // a value set that way does not start a preview from here.
    connect(controls.bright_object, &QAction::triggered, this,
            [this] { runvideofrompreviewscale(*this); });
    // The tracking settings of several objects, in a dialog of their own.
    tracking_dialog = new TrackingDialog(controls, this);
    menu_tracking = regions->addAction("Tracking...", this, [this] { TrackingSettings(*this); });
    // Like the check buttons of the Parameters pane: a change shows at once in Preview Mode.
    connect(controls.subtract_background, &QCheckBox::clicked, this,
            [this] { runvideofrompreviewscale(*this); });

    QMenu* help = bar->addMenu("Help");
    menu_help = help->addAction("Help", this, [this] { HelpWindow(*this); });
    menu_help->setShortcut(QKeySequence::HelpContents);
    menu_jokes = help->addAction("Jokes", this, [this] { JokeWindow(*this); });
    menu_about = help->addAction("About", this, [this] { AboutWindow(*this); });

    for (QMenu* menu : {file, regions, help})
        menu->setTearOffEnabled(false);
}

void MainWindow::build_panes() {
    auto* area = new QWidget(this);
    area->setObjectName("main_area");
    area->setMinimumSize(kAreaWidth, kAreaHeight);
    setCentralWidget(area);

    canvas_image = new Canvas(theme::pane_background, area);
    canvas_image->setObjectName("canvas_image");
    canvas_image->setGeometry(0, 0, 1920, 590);
    canvas_figure = new Canvas(theme::pane_background, area);
    canvas_figure->setObjectName("canvas_figure");
    canvas_figure->setGeometry(1270, 590, 650, 400);
    frame_control = labelled_frame("Controls", QRect(0, 590, 260, 400), area);
    frame_control->setObjectName("frame_control");

    // This grid becomes frame_control's layout, which build_notebook and build_control_buttons
    // fetch again with a static_cast; another layout type here would make those casts invalid.
    auto* grid = new QGridLayout(frame_control);
    make_padding_grid(grid);
    grid->setContentsMargins(25, 10, 25, 10);
}

void MainWindow::build_notebook() {
    setStyleSheet(theme::yummy_style_sheet());
    notebook_control = new QTabWidget(frame_control);
    notebook_control->setObjectName("notebook_control");
    frame_preview_mode = new QWidget;
    frame_preview_mode->setObjectName("frame_preview_mode");
    frame_tracking_mode = new QWidget;
    frame_tracking_mode->setObjectName("frame_tracking_mode");
    for (QWidget* page : {frame_preview_mode, frame_tracking_mode}) {
        auto* grid = new QGridLayout(page);
        make_padding_grid(grid);
        grid->setContentsMargins(5, 5, 5, 5);
    }
    notebook_control->addTab(frame_preview_mode, "Preview Mode");
    notebook_control->addTab(frame_tracking_mode, "Tracking Mode");
    notebook_control->setCurrentIndex(0);

    auto* grid = static_cast<QGridLayout*>(frame_control->layout());
    // Rows 0 and 1 belong to the four buttons of build_control_buttons, so the notebook goes in
    // row 2 across both of their columns.
    grid_place(grid, notebook_control,
               {.row = 2,
                .column = 0,
                .column_span = 2,
                .pad = {0, 0},
                .align = Qt::AlignLeft | Qt::AlignVCenter});
}

void MainWindow::build_log_pane() {
    // Positions inside the log frame are measured from its inner area, below the caption line.
    frame_log->ensurePolished();
    // The frame's margins depend on its style sheet, which ensurePolished applies first; measured
    // earlier, the inner area could still leave out the caption line.
    const QPoint inner = frame_log->contentsRect().topLeft();

    log = new QPlainTextEdit(frame_log);
    log->setObjectName("log");
    log->setGeometry(QRect(inner + QPoint(0, 10), QSize(580, 370)));
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setStyleSheet(
        "QPlainTextEdit { color: white; background: #373737; border: 0px; padding: 5px; }");
    log->document()->setDocumentMargin(0);
    log->setPlainText(kWelcomeLine);

    ys = new QScrollBar(Qt::Vertical, frame_log);
    ys->setObjectName("ys");
    ys->setGeometry(inner.x() + 580, inner.y() + 10, ys->sizeHint().width(), 370);
    QScrollBar* inner_bar = log->verticalScrollBar();
    // The hidden built-in bar and ys follow each other without an endless loop because a scroll
    // bar emits valueChanged only when its value really changes. The range is forwarded as well:
    // setValue clamps to it, and a clamped value would be sent back and move the log.
    connect(inner_bar, &QScrollBar::rangeChanged, ys, &QScrollBar::setRange);
    connect(inner_bar, &QScrollBar::valueChanged, ys, &QScrollBar::setValue);
    connect(ys, &QScrollBar::valueChanged, inner_bar, &QScrollBar::setValue);
    // The connections carry only later changes, so the state at this moment is copied by hand.
    ys->setRange(inner_bar->minimum(), inner_bar->maximum());
    ys->setPageStep(inner_bar->pageStep());

    // The buttons stand on the frame's top edge, right-aligned 73 px apart.
    struct LogButton {
        QPushButton** button;
        const char* text;
        const char* name;
        int right;
        void (*action)(MainWindow&);
    };
    const LogButton buttons[] = {
        {&save_log_button, "Save Text", "save_log_button", 598, savelog},
        {&copy_log_button, "Copy Text", "copy_log_button", 525, copylog},
        {&del_log_button, "Del Text", "del_log_button", 452, delLog},
        {&save_ss_button, "Screenshot", "save_ss_button", 379, saveScreenshot},
    };
    for (const auto& b : buttons) {
        auto* button = dark_button(b.text, 9, frame_log);
        button->setObjectName(b.name);
        const QSize size = button->sizeHint().expandedTo(QSize(button->width(), 0));
        button->setGeometry(inner.x() + b.right - button->width(), inner.y() - 15, button->width(),
                            size.height());
        // Copied out of `b` because the handler outlives the local `buttons` array; capturing `b`
        // by reference would leave it dangling.
        auto action = b.action;
        connect(button, &QPushButton::clicked, this, [this, action] { action(*this); });
        *b.button = button;
    }
}

void MainWindow::build_control_buttons() {
    auto* grid = static_cast<QGridLayout*>(frame_control->layout());
    struct ControlButton {
        QPushButton** button;
        const char* text;
        const char* name;
        int row, column;
        void (*action)(MainWindow&);
    };
    const ControlButton buttons[] = {
        {&openFile, "Open Video", "openFile", 0, 0, AddVideo},
        {&RunVideo_button, "Run Video", "RunVideo_button", 1, 0, RunVideo},
        {&open_vid_dir, "Video Dir", "open_vid_dir", 0, 1, OpenVideoDirectory},
        {&open_sav_dir, "Save Dir", "open_sav_dir", 1, 1, OpenSaveDirectory},
    };
    for (const auto& b : buttons) {
        auto* button = dark_button(b.text, 12, nullptr);
        button->setObjectName(b.name);
        grid_place(grid, button, {.row = b.row, .column = b.column});
        auto action = b.action;
        connect(button, &QPushButton::clicked, this, [this, action] { action(*this); });
        *b.button = button;
    }
}

void MainWindow::build_shortcuts() {
    // Switching goes through the notebook, so on_tab_change runs just as for a click on a tab, and
    // not at all when that tab is already shown.
    auto* preview = new QShortcut(QKeySequence("Ctrl+1"), this);
    connect(preview, &QShortcut::activated, this, [this] { notebook_control->setCurrentIndex(0); });
    auto* tracking = new QShortcut(QKeySequence("Ctrl+2"), this);
    connect(tracking, &QShortcut::activated, this,
            [this] { notebook_control->setCurrentIndex(1); });
}

void MainWindow::append_log(const QString& text) {
    QScrollBar* bar = log->verticalScrollBar();
    // Inserting can move the scroll bar, so its value is saved here and put back at the end;
    // callers that want the new text in view call scroll_log_to_end(). The text goes in through a
    // separate cursor, so the user's own does not decide the place.
    const int kept = bar->value();
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    bar->setValue(kept);
}

void MainWindow::scroll_log_to_end() {
    QScrollBar* bar = log->verticalScrollBar();
    bar->setValue(bar->maximum());
}

QString MainWindow::log_text() const {
    return log->toPlainText();
}

void MainWindow::close_confirmed() {
    // Set before close(): with the flag still false, closeEvent would refuse the close event and
    // ask a second time. quit() is called as well, so the program's end does not depend on this
    // being the last open window.
    close_confirmed_ = true;
    close();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (close_confirmed_) {
        event->accept();
        return;
    }
    // Closing by the title bar asks first, like the menu entry "Exit".
    event->ignore();
    // On Cancel, on_closing just returns, and the ignored event leaves the window open. On OK it
    // saves and calls close_confirmed(), which ends the program itself, so nothing is left to do
    // here.
    on_closing(*this);
}

}  // namespace skelvanto
