// The program in a real X window (Xvfb): real platform plugin, real screen, real event loop.
// Only the open dialog and the exit question are answered through the platform seam.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/live_results_window.h"
#include "app/main_window.h"
#include "app/region_editors.h"
#include "app/velocity_plot.h"
#include "support/pdf_tools.h"
#include "support/window_fixture.h"
#include "support/xlsx_reader.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

QImage grab_screen() {
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(
        QImage::Format_RGB888);
}

// How much of a screen region differs from a picture: the share of sampled pixels, in percent,
// whose colour is off by more than a little in any channel. Text and curves may be rasterised a
// little differently on screen than in an off-screen rendering of the same widget.
double percent_different(const QImage& screen, const QPoint& at, const QImage& picture) {
    const QImage expected = picture.convertToFormat(QImage::Format_RGB888);
    int sampled = 0, different = 0;
    for (int y = 0; y < expected.height(); y += 3) {
        for (int x = 0; x < expected.width(); x += 3) {
            const QColor a = screen.pixelColor(at + QPoint(x, y));
            const QColor b = expected.pixelColor(x, y);
            const int worst =
                std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                          std::abs(a.blue() - b.blue())});
            ++sampled;
            if (worst > 16)
                ++different;
        }
    }
    return sampled ? 100.0 * different / sampled : 100.0;
}

// The real desktop, except the open dialog and the exit question, which take their answers from
// `desktop` (the question is cancelled unless a test says otherwise).
Platform real_desktop_with_chosen_answers(const std::shared_ptr<test::FakeDesktop>& desktop) {
    Platform platform = qt_platform();
    const Platform answers = test::fake_platform(desktop);
    platform.open_file = answers.open_file;
    platform.ask_ok_cancel = answers.ask_ok_cancel;
    return platform;
}

class TrackingE2E : public test::WindowTest {
  protected:
    TrackingE2E() : WindowTest(real_desktop_with_chosen_answers) {}

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under Xvfb with xcb";
    }
};

TEST_F(TrackingE2E, OpenPreviewTrackAndShowTheEndPictures) {
    const fs::path path =
        video("robot run.avi", {.width = 320, .height = 240, .frames = 60, .fps = 15},
              [](cv::Mat& frame, int) {
                  // The robot rests, so every live composite's lower half (the layers) is the
                  // same and the screen can be compared with it whichever frame it shows.
                  cv::circle(frame, {160, 120}, 18, cv::Scalar(40, 40, 40), cv::FILLED);
              });
    ASSERT_NO_FATAL_FAILURE(show_window());

    // Open through the button, as a user does.
    open(path, OpenBy::Button);
    ASSERT_EQ(w.state.frames, 60);
    ASSERT_EQ(w.canvas_image->item_count(), 1);
    QTest::qWait(200);
    const QPoint canvas_on_screen = w.canvas_image->mapToGlobal(QPoint(0, 0));
    EXPECT_LE(percent_different(grab_screen(), canvas_on_screen, w.canvas_image->image(0)), 2);

    // Tracking Mode, then Run Video; look at the live window from inside the run.
    QTest::mouseClick(w.notebook_control->tabBar(), Qt::LeftButton, {},
                      w.notebook_control->tabBar()->tabRect(1).center());
    ASSERT_EQ(w.state.preview_tab, 0);
    double live_difference = -1;
    int ticks_visible = 0;
    QPoint live_position;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &w, [&] {
        LiveResultsWindow& live = w.live_window();
        if (!live.isVisible() || ++ticks_visible < 3 || live_difference >= 0)
            return;
        live_position = live.geometry().topLeft();
        const QImage picture = live.picture();
        const int half = picture.height() / 2;
        live_difference = percent_different(grab_screen(), live.mapToGlobal(QPoint(0, half)),
                                            picture.copy(0, half, picture.width(), half));
    });
    watcher.start(50);
    QTest::mouseClick(w.RunVideo_button, Qt::LeftButton);

    ASSERT_TRUE(w.last_run);
    watcher.stop();
    EXPECT_EQ(w.last_run->processed_frames.size(), 60u);
    EXPECT_EQ(live_position, QPoint(0, 0));
    EXPECT_GE(live_difference, 0) << "the run ended before the live window was looked at";
    EXPECT_LE(live_difference, 2);
    EXPECT_FALSE(w.live_window().isVisible());

    cv::VideoCapture tracked(w.last_run->tracked_video_path, cv::CAP_FFMPEG);
    int frames = 0;
    for (cv::Mat f; tracked.read(f);)
        ++frames;
    EXPECT_EQ(frames, 60);

    ASSERT_EQ(w.canvas_image->item_count(), 2);
    QTest::qWait(200);
    const QImage screen = grab_screen();
    EXPECT_LE(percent_different(screen, canvas_on_screen, w.canvas_image->image(0)), 2);
    EXPECT_LE(percent_different(screen, canvas_on_screen + w.canvas_image->image_pos(1),
                                w.canvas_image->image(1)),
              2);
}

// The sample video of the README demo, tracked to the end in the real window.
TEST_F(TrackingE2E, FullRunOnTheSampleLeavesEveryResultFile) {
    const fs::path path = dir / "sample.avi";
    const QString tool = QStringLiteral(SAMPLE_VIDEO_TOOL);
    ASSERT_EQ(QProcess::execute(tool, {QString::fromStdString(path.string()), "60"}), 0);

    ASSERT_NO_FATAL_FAILURE(show_window());
    open(path, OpenBy::Button);
    ASSERT_EQ(w.state.frames, 60);
    w.notebook_control->setCurrentIndex(1);
    w.menu_run_video->trigger();
    ASSERT_TRUE(w.last_results) << w.log_text().toStdString();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "Results")) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const std::string ts = w.last_run->time_RunVideo;
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "Data_" + ts + ".xlsx");
    EXPECT_TRUE(names[1].starts_with("Log_"));
    EXPECT_EQ(names[2], "Motion_" + ts + ".pdf");
    EXPECT_EQ(names[3], "Overview_" + ts + ".png");
    EXPECT_EQ(names[4], "Screenshot_" + ts + ".png");
    EXPECT_EQ(names[5], "Settings_" + ts + ".toml");
    EXPECT_EQ(names[6], "Tracked_" + ts + ".avi");
    EXPECT_EQ(names[7], "Velocity_" + ts + ".pdf");
    EXPECT_EQ(test::pdf_page_count(dir / "Results" / names[2]), 1);
    EXPECT_EQ(w.last_run->failed_total, 0);

    // The plot stands in the plot area, drawn on screen.
    ASSERT_NE(w.velocity_plot, nullptr);
    QTest::qWait(200);
    const QImage screen = grab_screen();
    const QPoint plot_on_screen = w.canvas_figure->mapToGlobal(QPoint(0, 0));
    const QImage plot_picture = w.velocity_plot->grab().toImage();
    if (qEnvironmentVariableIsSet("SKELVANTO_E2E_DUMP")) {
        screen.save("/tmp/e2e_screen.png");
        plot_picture.save("/tmp/e2e_plot.png");
    }
    EXPECT_LE(percent_different(screen, plot_on_screen, plot_picture), 2);

    // The screenshot is the screen below a title bar's height: the main window's panes.
    const QImage shot(QString::fromStdString((dir / "Results" / names[4]).string()));
    ASSERT_EQ(shot.size(), QSize(1920, 1000));
    const QPoint area = w.centralWidget()->mapToGlobal(QPoint(0, 0)) - QPoint(0, 30);
    EXPECT_EQ(shot.pixelColor(area + QPoint(1900, 300)), QColor("#1f1f1f"));  // image area
    EXPECT_EQ(shot.pixelColor(area + QPoint(670 + 300, 590 + 350)), QColor("#373737"));  // log
    EXPECT_EQ(shot.pixelColor(area + QPoint(10, 300)),
              w.canvas_image->image(0).pixelColor(10, 300 - 0));  // the last frame
}

// The screen rectangle every screenshot holds.
const QRect kShotRect(0, 30, 1920, 1000);

// Every control and the plot as they stand on the screenshot rectangle (window coordinates
// shifted by the rectangle's top edge), cut to the part that lies inside it.
std::vector<std::pair<QWidget*, QRect>> drawn_controls(MainWindow& w, const QRect& shot_rect) {
    std::vector<QWidget*> widgets;
    for (QWidget* child : w.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(child) || qobject_cast<QAbstractSpinBox*>(child) ||
            qobject_cast<QLineEdit*>(child) || qobject_cast<QAbstractSlider*>(child)) {
            widgets.push_back(child);
        }
    }
    widgets.push_back(w.velocity_plot);
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* widget : widgets) {
        if (!widget || !widget->isVisible())
            continue;
        const QRect on_screen(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QRect in_shot = on_screen.intersected(shot_rect).translated(-shot_rect.topLeft());
        if (!in_shot.isEmpty())
            placed.emplace_back(widget, in_shot);
    }
    return placed;
}

// A 640 x 480 video makes a live results window that covers most of the Controls and Parameters
// panes. The screenshot written at the end of the run must show the controls and the new plot as
// the user sees them once the run is over, not the hole the live window left behind.
TEST_F(TrackingE2E, ScreenshotShowsTheWindowAsItIsAfterTheRun) {
    const fs::path path = video("vga.avi", {.width = 640, .height = 480, .frames = 30, .fps = 10});
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(path, OpenBy::Button);
    ASSERT_EQ(w.state.frames, 30);
    QTest::mouseClick(w.notebook_control->tabBar(), Qt::LeftButton, {},
                      w.notebook_control->tabBar()->tabRect(1).center());
    QRect live_area;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &w, [&] {
        if (w.live_window().isVisible())
            live_area = w.live_window().frameGeometry();
    });
    watcher.start(20);
    QTest::mouseClick(w.RunVideo_button, Qt::LeftButton);
    watcher.stop();
    ASSERT_TRUE(w.last_results) << w.log_text().toStdString();
    ASSERT_NE(w.velocity_plot, nullptr);

    const QImage shot(QString::fromStdString(w.last_results->screenshot_path));
    ASSERT_EQ(shot.size(), kShotRect.size());
    // Let every expose and repaint that follows the run arrive, then look at the screen again.
    QTest::qWait(300);
    const QImage settled = grab_screen().copy(kShotRect);
    if (qEnvironmentVariableIsSet("SKELVANTO_E2E_DUMP")) {
        shot.save("/tmp/e2e_shot.png");
        settled.save("/tmp/e2e_settled.png");
    }

    const auto controls = drawn_controls(w, kShotRect);
    ASSERT_GE(controls.size(), 20u);
    int under_live_window = 0;
    for (const auto& [widget, rect] : controls) {
        if (live_area.intersects(rect.translated(kShotRect.topLeft())))
            ++under_live_window;
        EXPECT_LE(percent_different(settled, rect.topLeft(), shot.copy(rect)), 2)
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    // The comparison means something only where the live window stood.
    EXPECT_GE(under_live_window, 10);
}

std::vector<std::string> result_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Two dark squares on a bright field; the right one moves down one pixel per frame.
void two_robots(cv::Mat& frame, int i) {
    cv::rectangle(frame, cv::Rect(40, 60, 30, 30), cv::Scalar(30, 30, 30), cv::FILLED);
    cv::rectangle(frame, cv::Rect(220, 40 + i, 30, 30), cv::Scalar(30, 30, 30), cv::FILLED);
}

// A user's session with a mask and a crop: preview, a threshold changed with the slider, then a
// tracking run of the cropped, masked frames; the files are read back.
TEST_F(TrackingE2E, MaskCropSliderAndTracking) {
    const fs::path path =
        video("two robots.avi",
              {.width = 320, .height = 240, .frames = 20, .fps = 10, .fourcc = "FFV1"}, two_robots);
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(path, OpenBy::Button);
    ASSERT_EQ(w.state.frames, 20);

    // The crop around the right robot, then a mask over the crop's left half.
    QTest::mouseClick(w.controls.DrawCrop_button, Qt::LeftButton);
    ASSERT_TRUE(w.crop_editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.crop_editor));
    QTest::mouseClick(w.crop_editor->canvas, Qt::LeftButton, {}, QPoint(160, 20));
    QTest::mouseClick(w.crop_editor->canvas, Qt::RightButton, {}, QPoint(300, 120));
    ASSERT_TRUE(w.state.crop_set());
    QTest::mouseClick(w.controls.DrawMask_button, Qt::LeftButton);
    ASSERT_TRUE(w.mask_editor);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.mask_editor));
    EXPECT_EQ(w.mask_editor->canvas->size(), QSize(140, 100));
    for (QPoint p : {QPoint(40, 0), QPoint(139, 0), QPoint(139, 99), QPoint(40, 99)}) {
        QTest::mouseClick(w.mask_editor->canvas, Qt::LeftButton, {}, p);
    }

    // Drag the threshold slider a little: each movement re-runs the preview.
    TriggerSlider* slider = w.controls.global_threshold_scale;
    const int runs_before = int(w.log_text().count("Area of objects in frame"));
    const QPoint start(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, {}, start);
    QTest::mouseMove(slider, start + QPoint(-8, 0));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, start + QPoint(-8, 0));
    EXPECT_NE(w.controls.global_threshold->field_text(), "125");
    EXPECT_GE(int(w.log_text().count("Area of objects in frame")), runs_before + 1);
    EXPECT_TRUE(w.log_text().endsWith("Area of objects in frame 1: [841.0]\n"));

    QTest::mouseClick(w.notebook_control->tabBar(), Qt::LeftButton, {},
                      w.notebook_control->tabBar()->tabRect(1).center());
    QTest::mouseClick(w.RunVideo_button, Qt::LeftButton);
    ASSERT_TRUE(w.last_results);

    const auto names = result_names(dir / "Results");
    ASSERT_EQ(names.size(), 8u);
    const fs::path results = dir / "Results";
    EXPECT_EQ(test::pdf_page_count(w.last_results->pdf_path), 1);
    cv::VideoCapture tracked(w.last_run->tracked_video_path, cv::CAP_FFMPEG);
    int frames = 0;
    cv::Size size;
    for (cv::Mat f; tracked.read(f); ++frames)
        size = f.size();
    EXPECT_EQ(frames, 20);
    EXPECT_EQ(size, cv::Size(140, 100));

    // The right robot, in crop coordinates: x 220 - 160 + 14 = 74, y 40 + i - 20 + 14.
    const test::XlsxBook book = test::read_xlsx(w.last_results->workbook_path);
    const auto& d1 = book.sheet("data 1");
    for (int i = 0; i < 20; ++i) {
        const std::string row = std::to_string(i + 2);
        EXPECT_EQ(d1.at("D" + row), test::number_cell(74)) << row;
        EXPECT_EQ(d1.at("E" + row), test::number_cell(34 + i)) << row;
    }
    const auto& d2 = book.sheet("data 2");
    EXPECT_EQ(d2.at("B4"), test::number_cell(140));
    EXPECT_EQ(d2.at("B5"), test::number_cell(100));
    EXPECT_EQ(book.sheet("log").at("A1").text, w.log_text().toStdString() + "\n");
    // The report ends with the speed along the path: the robot moves 1 px (0.48 µm) a frame at 10
    // frames a second, 19 steps in 1.9 s.
    EXPECT_TRUE(w.log_text().endsWith(QString::fromUtf8(
        "0/20 frames were not tracked\nMean speed along the path = 4.8 μm/s; net velocity = 4.8 "
        "μm/s over 1.9 s.\n")))
        << w.log_text().toStdString();
    EXPECT_NE(w.velocity_plot, nullptr);
}

// "q" typed into the live results window, as a user does, ends the run early.
TEST_F(TrackingE2E, QInTheLiveWindowStopsTheRun) {
    const fs::path path =
        video("long.avi", {.width = 320, .height = 240, .frames = 200, .fps = 20}, two_robots);
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(path, OpenBy::Button);
    w.notebook_control->setCurrentIndex(1);
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, &w, [&] {
        LiveResultsWindow& live = w.live_window();
        if (!live.isVisible())
            return;
        live.activateWindow();
        QTest::keyClick(&live, Qt::Key_Q);
        typist.stop();
    });
    typist.start(100);
    QTest::mouseClick(w.RunVideo_button, Qt::LeftButton);
    ASSERT_TRUE(w.last_run);
    EXPECT_LT(w.last_run->processed_frames.size(), 200u);
    EXPECT_GE(w.last_run->processed_frames.size(), 1u);
    const auto names = result_names(dir / "Results");
    EXPECT_EQ(names.size(), 8u);
    cv::VideoCapture tracked(w.last_run->tracked_video_path, cv::CAP_FFMPEG);
    int frames = 0;
    for (cv::Mat f; tracked.read(f);)
        ++frames;
    EXPECT_EQ(frames, int(w.last_run->processed_frames.size()));
}

// Ctrl+Q and Ctrl+O pressed on the main window during a run, through the window system: the real
// exit question box and the open dialog come after the run, which runs to its end; nothing
// freezes.
TEST_F(TrackingE2E, ShortcutsDuringARunActAfterIt) {
    const fs::path path =
        video("long.avi", {.width = 320, .height = 240, .frames = 150, .fps = 20}, two_robots);
    w.platform.ask_ok_cancel = qt_platform().ask_ok_cancel;  // the real modal box
    int dialogs = 0;
    std::vector<bool> dialog_in_run;
    const auto answer = w.platform.open_file;
    w.platform.open_file = [&, answer](QWidget* parent, const QString& title,
                                       const QString& start_dir, const QString& filter) {
        ++dialogs;
        dialog_in_run.push_back(w.run_in_progress());
        return answer(parent, title, start_dir, filter);
    };
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(path, OpenBy::Button);
    ASSERT_EQ(w.state.frames, 150);
    w.notebook_control->setCurrentIndex(1);

    // Answers the question box with Cancel wherever it shows up, noting whether a run was on.
    std::vector<bool> box_in_run;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, &w, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        box_in_run.push_back(w.run_in_progress());
        box->button(QMessageBox::Cancel)->click();
    });
    answerer.start(20);
    bool pressed = false;
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, &w, [&] {
        if (pressed || !w.run_in_progress() || !w.live_window().isVisible())
            return;
        pressed = true;
        QApplication::setActiveWindow(&w);
        QTest::keyClick(w.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QTest::keyClick(w.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    });
    presser.start(10);
    QTest::mouseClick(w.RunVideo_button, Qt::LeftButton);
    presser.stop();
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->processed_frames.size(), 150u);
    EXPECT_TRUE(box_in_run.empty());
    EXPECT_EQ(dialogs, 1);

    QTRY_COMPARE(dialogs, 2);
    EXPECT_EQ(box_in_run, (std::vector<bool>{false}));
    EXPECT_EQ(dialog_in_run, (std::vector<bool>{false, false}));
    EXPECT_TRUE(w.isVisible());
    cv::VideoCapture tracked(w.last_run->tracked_video_path, cv::CAP_FFMPEG);
    int frames = 0;
    for (cv::Mat f; tracked.read(f);)
        ++frames;
    EXPECT_EQ(frames, 150);
}

}  // namespace
}  // namespace skelvanto
