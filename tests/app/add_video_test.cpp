#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/main_window.h"
#include "common/number_text.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

class AddVideoTest : public test::WindowTest {
  protected:
    std::string mb_of(const std::filesystem::path& path) {
        return format_real(round_to(std::filesystem::file_size(path) * 1e-06, 2));
    }
    void set_mask_and_crop() {
        w.state.polypts = {1, 2, 3, 4};
        w.state.polypts_np = {{1, 2}, {3, 4}};
        w.state.x1_crop_np = 1;
        w.state.y1_crop_np = 2;
        w.state.x2_crop_np = 30;
        w.state.y2_crop_np = 20;
    }
};

TEST_F(AddVideoTest, OpensAVideoAndDescribesIt) {
    const auto path =
        video("clip one.avi", {.width = 160, .height = 120, .frames = 300, .fps = 30});
    QSignalSpy runs(&w, &MainWindow::runStarted);
    w.canvas_image->add_image(QImage(4, 4, QImage::Format_RGB32), {0, 0});
    open(path);

    const std::string p = path.string();
    ASSERT_EQ(desktop->dialog_calls.size(), 1u);
    EXPECT_EQ(desktop->dialog_calls[0].title, "Select File (avi or mp4)");
    EXPECT_EQ(desktop->dialog_calls[0].filter, "Video Files (*.avi *.mp4)");
    EXPECT_EQ(desktop->dialog_calls[0].start_dir.toStdString(), w.state.dir_path);

    EXPECT_EQ(w.state.filename, p);
    EXPECT_EQ(w.state.vid_dir, dir.path().string());
    EXPECT_EQ(w.state.sav_dir, dir.path().string() + "/Results");
    EXPECT_EQ(w.state.frames, 300);
    EXPECT_EQ(w.state.fps, 30);
    EXPECT_EQ(w.state.width_stored, 160);
    EXPECT_EQ(w.state.height_stored, 120);
    EXPECT_EQ(w.state.height_resize_stored, 360);
    EXPECT_EQ(w.windowTitle().toStdString(), "Skelvanto v1.0.1 - " + p);
    // The path after an empty line, the info line, then the preview's area line.
    const std::string opened = kWelcomeLine.toStdString() + "\n" + p +
                               "\nVideo Info: 160x120, 300 frames, 30 fps, 10.0 seconds, " +
                               mb_of(path) + " mb\nArea of objects in frame 1: [";
    EXPECT_EQ(w.log_text().toStdString().substr(0, opened.size()), opened);
    EXPECT_TRUE(w.log_text().endsWith("]\n"));
    EXPECT_EQ(w.controls.endframe->field_text(), "300");
    EXPECT_EQ(w.controls.startframe->maximum(), 299);
    EXPECT_EQ(w.controls.skipframe->maximum(), 30);
    EXPECT_EQ(w.controls.preview_frame_scale->maximum(), 300);
    EXPECT_EQ(runs.count(), 1);
    // The image area now holds the composite of frame 1 alone, scaled to fit 1920 x 590.
    ASSERT_EQ(w.canvas_image->item_count(), 1);
    EXPECT_EQ(w.canvas_image->image(0).size(), QSize(1573, 590));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Results"));
}

TEST_F(AddVideoTest, CancelledDialogChangesNothing) {
    QSignalSpy runs(&w, &MainWindow::runStarted);
    w.canvas_image->add_image(QImage(4, 4, QImage::Format_RGB32), {0, 0});
    AddVideo(w);
    EXPECT_EQ(desktop->dialog_calls.size(), 1u);
    EXPECT_EQ(w.windowTitle(), "Skelvanto v1.0.1");
    EXPECT_EQ(w.log_text(), kWelcomeLine);
    EXPECT_EQ(w.canvas_image->item_count(), 1);
    EXPECT_TRUE(w.state.filename.empty());
    EXPECT_EQ(runs.count(), 0);
}

// The video the program is started with (a desktop's "Open With" gives it as the first argument)
// is opened as if chosen in the dialog, a relative path taken from the current folder; with no
// argument nothing is opened, and one that is not a video stops the opening in the log.
TEST_F(AddVideoTest, OpensTheVideoGivenAsTheProgramsArgument) {
    const auto path = video("clip two.avi", {.width = 80, .height = 60, .frames = 12, .fps = 6});
    std::ofstream(dir / "notes.avi") << "just some text\n";
    const struct {
        const char* name;
        QStringList arguments;
        std::string opened;  // the path the state takes, "" for none
        int runs;
    } cases[] = {
        {"none", {"Tracking_Gui"}, "", 0},
        {"relative", {"Tracking_Gui", "clip two.avi", "ignored.avi"}, path.string(), 1},
        {"absolute", {"Tracking_Gui", QString::fromStdString(path.string())}, path.string(), 1},
        {"not a video", {"Tracking_Gui", "notes.avi"}, (dir / "notes.avi").string(), 0},
    };
    const QString start_folder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow fresh(test::fake_platform(desktop));
        QSignalSpy runs(&fresh, &MainWindow::runStarted);
        OpenVideoArgument(fresh, c.arguments);
        EXPECT_EQ(fresh.state.filename, c.opened);
        EXPECT_EQ(runs.count(), c.runs);
        if (c.opened.empty()) {
            EXPECT_EQ(fresh.log_text(), kWelcomeLine);
            continue;
        }
        EXPECT_EQ(fresh.state.vid_dir, dir.path().string());
        EXPECT_EQ(fresh.state.sav_dir, dir.path().string() + "/Results");
        EXPECT_EQ(fresh.windowTitle().toStdString(), "Skelvanto v1.0.1 - " + c.opened);
        if (c.runs) {
            EXPECT_EQ(fresh.state.frames, 12);
            EXPECT_EQ(fresh.controls.endframe->field_text(), "12");
            EXPECT_EQ(fresh.canvas_image->item_count(), 1);
        } else {
            EXPECT_TRUE(fresh.log_text().endsWith(
                "Opening stopped: the file cannot be read as a video. The frame range, mask, "
                "crop and mode stay as they were; no preview ran.\n"));
        }
    }
    QDir::setCurrent(start_folder);
    EXPECT_TRUE(desktop->dialog_calls.empty());
}

TEST_F(AddVideoTest, DialogAlwaysStartsInTheStartFolder) {
    const auto first = video("a.avi", {.frames = 3});
    std::filesystem::create_directory(dir / "other");
    const auto second = video("other/b.avi", {.frames = 3});
    open(first);
    open(second);
    AddVideo(w);
    ASSERT_EQ(desktop->dialog_calls.size(), 3u);
    for (const auto& call : desktop->dialog_calls) {
        EXPECT_EQ(call.start_dir.toStdString(), w.state.dir_path);
    }
}

TEST_F(AddVideoTest, SwitchesToPreviewModeAndClearsMaskAndCrop) {
    const auto first = video("a.avi", {.frames = 20});
    const auto second = video("b.avi", {.frames = 8});
    open(first);
    set_mask_and_crop();
    w.controls.preview_frame->set_field_text("12");
    w.notebook_control->setCurrentIndex(1);
    ASSERT_EQ(w.state.preview_tab, 0);
    QImage plot(10, 10, QImage::Format_RGB32);
    w.canvas_figure->add_image(plot, {0, 0});

    QSignalSpy runs(&w, &MainWindow::runStarted);
    open(second);
    EXPECT_EQ(w.notebook_control->currentIndex(), 0);
    EXPECT_EQ(w.state.preview_tab, 1);
    EXPECT_TRUE(w.state.polypts.empty());
    EXPECT_TRUE(w.state.polypts_np.empty());
    EXPECT_FALSE(w.state.x1_crop_np || w.state.y1_crop_np || w.state.x2_crop_np ||
                 w.state.y2_crop_np);
    EXPECT_EQ(w.controls.endframe->field_text(), "8");
    EXPECT_EQ(w.controls.preview_frame->field_text(), "1");
    EXPECT_EQ(w.canvas_figure->item_count(), 1);
    EXPECT_EQ(runs.count(), 1);
}

// A file the reader cannot open reports a frame rate of 0: the opening stops before the info
// line, with the path already taken and logged, and says so in the log.
TEST_F(AddVideoTest, NotAVideoStopsAtTheFrameRate) {
    const auto good = video("good.avi", {.width = 64, .height = 48, .frames = 20, .fps = 10});
    open(good);
    set_mask_and_crop();
    w.notebook_control->setCurrentIndex(1);
    const QString log_before = w.log_text();

    std::ofstream(dir / "notes.mp4") << "just some text\n";
    QSignalSpy runs(&w, &MainWindow::runStarted);
    open(dir / "notes.mp4");
    const std::string p = (dir / "notes.mp4").string();
    EXPECT_EQ(w.state.filename, p);
    EXPECT_EQ(w.state.frames, 0);
    EXPECT_EQ(w.state.fps, 0);
    EXPECT_EQ(w.windowTitle().toStdString(), "Skelvanto v1.0.1 - " + p);
    EXPECT_EQ(w.log_text().toStdString(),
              log_before.toStdString() + "\n" + p +
                  "\nOpening stopped: the file cannot be read as a video. The frame range, mask, "
                  "crop and mode stay as they were; no preview ran.\n");
    EXPECT_EQ(w.ys->value(), w.ys->maximum());
    EXPECT_EQ(w.state.width_stored, 64);
    EXPECT_EQ(w.controls.endframe->field_text(), "20");
    EXPECT_TRUE(w.state.crop_set());
    EXPECT_TRUE(w.state.mask_set());
    EXPECT_EQ(w.state.preview_tab, 0);
    EXPECT_EQ(runs.count(), 0);
}

TEST_F(AddVideoTest, FirstOpeningOfANonVideoLeavesTheFrameSizeUnset) {
    std::ofstream(dir / "empty.avi");
    open(dir / "empty.avi");
    EXPECT_EQ(w.state.fps, 0);
    EXPECT_FALSE(w.state.width_stored.has_value());
    EXPECT_FALSE(w.state.height_resize_stored.has_value());
}

TEST_F(AddVideoTest, OneFrameVideoLogsItsInfoAndStopsBeforeClearing) {
    const auto path = video("one.avi", {.width = 64, .height = 48, .frames = 1, .fps = 10});
    set_mask_and_crop();
    QSignalSpy runs(&w, &MainWindow::runStarted);
    open(path);
    EXPECT_EQ(w.state.frames, 1);
    EXPECT_TRUE(w.log_text().endsWith(QString::fromStdString(
        "Video Info: 64x48, 1 frames, 10 fps, 0.1 seconds, " + mb_of(path) +
        " mb\nOpening stopped: the video has 1 frame, and a run needs at least 2. The frame range, "
        "mask, crop and mode stay as they were; no preview ran.\n")));
    EXPECT_EQ(w.controls.endframe->field_text(), "2");
    EXPECT_EQ(w.controls.startframe->maximum(), 1);
    EXPECT_TRUE(w.state.crop_set());
    EXPECT_TRUE(w.state.mask_set());
    EXPECT_EQ(runs.count(), 0);
}

// Frame rates as the container reports them, rounded ties to even; 0.5 rounds to 0 and is refused.
TEST_F(AddVideoTest, FrameRateRounding) {
    const struct {
        double fps;
        long long expected;
    } cases[] = {{29.97, 30}, {1.5, 2}, {12.5, 12}, {0.5, 0}};
    for (const auto& c : cases) {
        const auto path =
            video("rate" + std::to_string(c.fps) + ".avi", {.frames = 4, .fps = c.fps});
        QSignalSpy runs(&w, &MainWindow::runStarted);
        open(path);
        EXPECT_EQ(w.state.fps, c.expected) << c.fps;
        EXPECT_EQ(runs.count(), c.expected > 0 ? 1 : 0) << c.fps;
        EXPECT_EQ(w.log_text().endsWith(
                      "Opening stopped: the frame rate 0.5 rounds to 0 fps. The frame range, mask, "
                      "crop and mode stay as they were; no preview ran.\n"),
                  c.expected == 0)
            << c.fps;
    }
}

TEST_F(AddVideoTest, VanishedFileStopsAfterTheTitle) {
    QSignalSpy runs(&w, &MainWindow::runStarted);
    open(dir / "gone.avi");
    EXPECT_EQ(w.state.filename, (dir / "gone.avi").string());
    EXPECT_TRUE(w.windowTitle().endsWith("gone.avi"));
    EXPECT_EQ(w.state.frames, 2);
    EXPECT_EQ(runs.count(), 0);
    EXPECT_TRUE(w.log_text().endsWith(
        "gone.avi\nOpening stopped: the size of the file cannot be "
        "read. The frame range, mask, crop and mode stay as they were; no preview ran.\n"));
}

TEST_F(AddVideoTest, OpenButtonAndMenuEntryBothOpen) {
    const auto path = video("a.avi", {.frames = 3});
    desktop->file_answers = {QString::fromStdString(path.string())};
    w.openFile->click();
    EXPECT_EQ(w.state.filename, path.string());
    desktop->file_answers = {};
    w.menu_open_video->trigger();
    EXPECT_EQ(desktop->dialog_calls.size(), 2u);
}

}  // namespace
}  // namespace skelvanto
