#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/gui_run_host.h"
#include "app/held_input.h"
#include "app/live_results_window.h"
#include "app/main_window.h"
#include "parameters/settings_file.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// A blue square on white: the blue must stay blue from the file to the screen.
void blue_square(cv::Mat& frame, int i) {
    cv::rectangle(frame, cv::Rect(30 + 4 * i, 40, 30, 30), cv::Scalar(255, 0, 0), cv::FILLED);
}

class RunVideoTest : public test::WindowTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(show_window());
        open(video("clip.avi",
                   {.width = 160, .height = 120, .frames = 12, .fps = 10, .fourcc = "FFV1"},
                   blue_square));
        ASSERT_EQ(w.state.frames, 12);
    }
};

TEST_F(RunVideoTest, OpeningShowsTheCompositeOfFrameOneInTrueColours) {
    ASSERT_EQ(w.canvas_image->item_count(), 1);
    const QImage shown = w.canvas_image->image(0);
    EXPECT_EQ(shown.size(), QSize(1573, 590));
    // Inside the square away from the red centre dot: (36, 62) of the first tile, scaled by
    // 1573 / 640.
    const QColor c = shown.pixelColor(int(36 * 1573.0 / 640), int(62 * 590.0 / 240));
    EXPECT_EQ(c, QColor(0, 0, 255));
    EXPECT_TRUE(w.log_text().endsWith("Area of objects in frame 1: [841.0]\n"));
}

TEST_F(RunVideoTest, PreviewGestureRerunsWithTheNewFrame) {
    w.controls.preview_frame->set_field_text("5");
    QTest::mouseClick(w.controls.add_amt, Qt::LeftButton, {},
                      QPoint(6, w.controls.add_amt->height() / 2));
    const QString last_line = w.log_text().section('\n', -2, -2);
    EXPECT_TRUE(last_line.startsWith("Area of objects in frame 5: [")) << last_line.toStdString();
    EXPECT_EQ(w.canvas_image->item_count(), 1);
}

// A white square on black is the background's hole until the menu switch inverts the grey:
// toggling it reruns the preview, which then finds the square, and a tracking run follows it.
TEST_F(RunVideoTest, BrightObjectSwitchFindsAWhiteSquareOnBlack) {
    open(video("bright.avi",
               {.width = 160, .height = 120, .frames = 6, .fps = 10, .fourcc = "FFV1"},
               [](cv::Mat& frame, int i) {
                   frame.setTo(cv::Scalar::all(0));
                   cv::rectangle(frame, cv::Rect(30 + 4 * i, 40, 30, 30), cv::Scalar::all(255),
                                 cv::FILLED);
               }));
    QAction* bright = w.controls.bright_object;
    ASSERT_TRUE(bright->isCheckable());
    EXPECT_FALSE(bright->isChecked());
    const QString found = "Area of objects in frame 1: [841.0]\n";
    EXPECT_FALSE(w.log_text().endsWith(found));

    bright->trigger();
    EXPECT_TRUE(bright->isChecked());
    EXPECT_TRUE(w.log_text().endsWith(found)) << w.log_text().right(80).toStdString();
    EXPECT_EQ(control_texts(w.controls)[Param::BrightObject], "1");

    tracking_mode();
    RunVideo(w);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->failed_total, 0);
    // The square's centre: x = 30 + 4 i + 14 for frame i + 1.
    EXPECT_EQ(w.last_run->pts.back(), cv::Point(30 + 4 * 5 + 14, 54));

    // Loading control texts sets the entry without a run of its own.
    apply_control_texts(w.controls, ParameterTexts{});
    EXPECT_FALSE(bright->isChecked());
}

// Previews go on from where the last one left the reader; opening a video starts afresh.
TEST_F(RunVideoTest, PreviewsDecodeOnlyFramesNotDecodedBefore) {
    EXPECT_EQ(w.previews.decoded(), 1);  // the opening's preview of frame 1
    w.controls.preview_frame->set_field_text("5");
    const QPoint box(6, w.controls.add_amt->height() / 2);
    QTest::mouseClick(w.controls.add_amt, Qt::LeftButton, {}, box);
    EXPECT_EQ(w.previews.decoded(), 5);
    QTest::mouseClick(w.controls.add_amt, Qt::LeftButton, {}, box);  // a parameter change
    EXPECT_EQ(w.previews.decoded(), 5);
    EXPECT_TRUE(w.log_text().endsWith("Area of objects in frame 5: [841.0]\n"));

    // A tracking run reads with a reader of its own and leaves the previews' reader alone.
    tracking_mode();
    RunVideo(w);
    w.notebook_control->setCurrentIndex(0);
    QTest::mouseClick(w.controls.add_amt, Qt::LeftButton, {}, box);
    EXPECT_EQ(w.previews.decoded(), 5);

    open(w.state.filename);
    EXPECT_EQ(w.previews.decoded(), 6);  // frame 1 once more, from a new reader
}

TEST_F(RunVideoTest, TrackingRunShowsTheLiveWindowThenTheEndPictures) {
    tracking_mode();
    QSize live_size;
    QPoint live_pos;
    QString live_title;
    bool live_visible = false;
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        // Looked at from inside the run, when the key poll lets timers fire.
        QTimer::singleShot(0, &w, [&] {
            LiveResultsWindow& live = w.live_window();
            live_visible = live.isVisible();
            live_size = live.size();
            live_pos = live.pos();
            live_title = live.windowTitle();
        });
    });
    QSignalSpy finished(&w, &MainWindow::runFinished);
    w.RunVideo_button->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_TRUE(live_visible);
    EXPECT_EQ(live_title, "Tracking_Results");
    EXPECT_EQ(live_size, QSize(1920, 720));
    EXPECT_EQ(live_pos, QPoint(0, 0));
    EXPECT_FALSE(w.live_window().isVisible());

    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->processed_frames.size(), 12u);
    EXPECT_EQ(w.last_run->frames_written, 12);
    EXPECT_TRUE(fs::exists(w.last_run->tracked_video_path));
    ASSERT_EQ(w.canvas_image->item_count(), 2);
    EXPECT_EQ(w.canvas_image->image(0).size(), QSize(787, 590));
    EXPECT_EQ(w.canvas_image->image_pos(1), QPoint(787, 0));
    EXPECT_EQ(w.canvas_image->image(1).format(), QImage::Format_Grayscale8);
    // The last frame's square (x 74..103) in blue, below the path, scaled by 787 / 160.
    EXPECT_EQ(w.canvas_image->image(0).pixelColor(int(85 * 787 / 160.0), int(63 * 590 / 120.0)),
              QColor(0, 0, 255));
}

// "q" typed into the live window ends the loop after the current frame.
TEST_F(RunVideoTest, QInTheLiveWindowStopsTheRun) {
    tracking_mode();
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        QTimer::singleShot(0, &w, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
            QApplication::sendEvent(&w.live_window(), &press);
        });
    });
    RunVideo(w);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->processed_frames.size(), 1u);
    EXPECT_EQ(w.canvas_image->item_count(), 2);
}

// What the user does during a run acts on nothing inside it, and nothing of it is lost: clicks,
// keys, shortcuts and menu entries are handed over in their order once the run has returned.
TEST_F(RunVideoTest, InputDuringARunIsHeldAndHandedOverAfterIt) {
    tracking_mode();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.controls.pixel_size->setText("4.");
    const size_t dialogs_before = desktop->dialog_calls.size();
    int runs = 0;
    struct Seen {
        bool in_run;
        size_t dialogs;
        int questions;
        bool amt_checked;
        QString pixel_size;
        int tab;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        seen.push_back({w.run_in_progress(), desktop->dialog_calls.size(), desktop->questions_asked,
                        w.controls.add_amt->isChecked(), w.controls.pixel_size->text(),
                        w.notebook_control->currentIndex()});
    };
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        if (++runs > 1)
            return;
        QTimer::singleShot(0, &w, [&] {
            QApplication::setActiveWindow(&w);
            QTest::mouseClick(w.openFile, Qt::LeftButton);
            QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);  // menu "Exit"
            QTest::mouseClick(w.controls.add_amt, Qt::LeftButton, {}, QPoint(6, 6));
            QTest::keyClicks(w.controls.pixel_size, "8");
            QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);  // Preview Mode tab
            look();
        });
    });
    RunVideo(w);
    look();
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.dialogs, dialogs_before);
        EXPECT_EQ(s.questions, 0);
        EXPECT_FALSE(s.amt_checked);
        EXPECT_EQ(s.pixel_size, "4.");
        EXPECT_EQ(s.tab, 1);
    }
    EXPECT_TRUE(seen[0].in_run);
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->processed_frames.size(), 12u);

    // Handed over in order: the dialog (cancelled), the exit question (cancelled), the tick
    // (which starts no run in Tracking Mode), the typed text, then the tab.
    QTRY_COMPARE(w.notebook_control->currentIndex(), 0);
    EXPECT_EQ(desktop->dialog_calls.size(), dialogs_before + 1);
    EXPECT_EQ(desktop->questions_asked, 1);
    EXPECT_TRUE(w.controls.add_amt->isChecked());
    EXPECT_EQ(w.controls.pixel_size->text(), "4.8");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(HeldInput::instance().pending(), 0u);
}

// A click that would start a second run during a run starts it after the first one.
TEST_F(RunVideoTest, RunButtonPressedDuringARunRunsAgainAfterIt) {
    tracking_mode();
    int runs = 0;
    std::vector<bool> overlapping;
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        overlapping.push_back(w.run_in_progress());
        if (++runs == 1)
            QTimer::singleShot(0, &w,
                               [&] { QTest::mouseClick(w.RunVideo_button, Qt::LeftButton); });
    });
    RunVideo(w);
    EXPECT_EQ(runs, 1);
    QTRY_COMPARE(runs, 2);
    EXPECT_EQ(overlapping, (std::vector<bool>{false, false}));
}

TEST_F(RunVideoTest, AbandonedRunKeepsTheImageArea) {
    const QImage before = w.canvas_image->image(0);
    w.controls.global_threshold->set_field_text("12.5");
    QSignalSpy finished(&w, &MainWindow::runFinished);
    RunVideo(w);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished[0][0].toBool());
    ASSERT_EQ(w.canvas_image->item_count(), 1);
    EXPECT_EQ(w.canvas_image->image(0), before);
}

// A tracking run keeps the settings that reproduce it beside its other files: read back, they
// give the controls' texts exactly (a text the run could read in another form too) and the crop
// and mask the run used.
TEST_F(RunVideoTest, TrackingRunWritesTheSettingsThatReproduceIt) {
    w.state.polypts_np = {{2, 3}, {70, 4}, {60, 50}};
    w.state.x1_crop_np = 1;
    w.state.y1_crop_np = 2;
    w.state.x2_crop_np = 70;
    w.state.y2_crop_np = 55;
    w.controls.pixel_size->setText("4.80");
    w.controls.global_threshold->set_field_text("+140");
    tracking("2", "2", "8");
    ASSERT_TRUE(run());
    ASSERT_TRUE(w.last_results);
    const std::string path = w.last_results->settings_path;
    ASSERT_EQ(fs::path(path).filename().string(),
              "Settings_" + w.last_run->time_RunVideo + ".toml");

    const RunSettings settings = read_settings_file(path);
    const ParameterTexts& texts = settings.values;
    const RunParameters now = run_parameters(w);
    EXPECT_EQ(texts[Param::PixelSize], "4.80");
    EXPECT_EQ(texts[Param::GlobalThreshold], "+140");
    EXPECT_EQ(texts[Param::StartFrame], "2");
    EXPECT_EQ(texts[Param::SkipFrame], "2");
    EXPECT_EQ(texts[Param::EndFrame], "8");
    EXPECT_EQ(to_toml(settings), now.settings_toml);
    ASSERT_TRUE(settings.crop);
    EXPECT_EQ(*settings.crop, (CropCorners{1, 2, 70, 55}));
    EXPECT_EQ(settings.mask, (std::vector<cv::Point>{{2, 3}, {70, 4}, {60, 50}}));

    // A preview writes none.
    w.notebook_control->setCurrentIndex(0);
    EXPECT_TRUE(run_parameters(w).settings_toml.empty());
}

}  // namespace
}  // namespace skelvanto
