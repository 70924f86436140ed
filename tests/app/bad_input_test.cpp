// What the program does with files and texts it was not made for: each case ends in the outcome
// it should, without a crash, a hang or a broken file.
#include <gtest/gtest.h>

#include <QtTest/qtestspontaneevent.h>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/control_mark.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/gui_run_host.h"
#include "app/held_input.h"
#include "app/live_results_window.h"
#include "app/main_window.h"
#include "app/region_editors.h"
#include "common/abandon.h"
#include "support/pdf_tools.h"
#include "support/small_disk.h"
#include "support/window_fixture.h"
#include "support/xlsx_reader.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

using test::playable_frames;

std::vector<fs::path> files_starting(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> out;
    if (!fs::is_directory(folder))
        return out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with(prefix))
            out.push_back(e.path());
    }
    return out;
}

void square(cv::Mat& f, int i) {
    cv::rectangle(f, cv::Rect(10 + i, 12, 20, 20), cv::Scalar(0, 0, 0), cv::FILLED);
}

class BadInputTest : public test::WindowTest {
  protected:
    // Cuts a video file to a part of its size, as an interrupted copy would.
    static void truncate_to(const fs::path& path, double share) {
        fs::resize_file(path, static_cast<uintmax_t>(fs::file_size(path) * share));
    }
};

TEST_F(BadInputTest, FilesThatAreNotVideosStopTheOpening) {
    std::ofstream(dir / "zero.avi");
    std::ofstream(dir / "text.mp4") << "Dear diary, today the robot moved.\n";
    // Cut in half, this file loses what the reader needs to open it at all.
    truncate_to(video("truncated.avi", {.frames = 40}, square), 0.5);
    for (const char* name : {"zero.avi", "text.mp4", "truncated.avi"}) {
        QSignalSpy runs(&w, &MainWindow::runStarted);
        open(dir / name);
        EXPECT_EQ(w.state.fps, 0) << name;
        EXPECT_TRUE(w.log_text().endsWith(
            QString::fromStdString((dir / name).string()) +
            "\nOpening stopped: the file cannot be read as a video. The frame range, mask, crop "
            "and mode stay as they were; no preview ran.\n"));
        EXPECT_EQ(runs.count(), 0) << name;
        // Later actions on it stop quietly.
        EXPECT_FALSE(run()) << name;
        OpenMaskCanvas(w);
        EXPECT_FALSE(w.mask_editor) << name;
    }
}

TEST_F(BadInputTest, VideoShorterThanItsFrameCount) {
    // Motion JPEG cut in half still opens and still claims its 40 frames.
    const fs::path path = video(
        "cut.avi", {.width = 64, .height = 48, .frames = 40, .fps = 10, .fourcc = "MJPG"}, square);
    truncate_to(path, 0.5);
    open(path);
    ASSERT_GT(w.state.fps, 0);
    const int readable = playable_frames(path);
    ASSERT_LT(readable, w.state.frames) << "the cut should lose frames";

    // Preview past the readable end: abandoned, the image area keeps frame 1's composite.
    const QImage before = w.canvas_image->image(0);
    w.controls.preview_frame->set_field_text(QString::number(w.state.frames));
    EXPECT_FALSE(run());
    EXPECT_EQ(w.canvas_image->image(0), before);

    // Tracking to the end: the run ends after the last frame read, as the stop key ends it,
    // with the tracked video of the frames read, its analysis and one line that says why.
    tracking("1", "1", QString::number(w.state.frames).toUtf8().constData());
    EXPECT_TRUE(run());
    const auto tracked = files_starting(dir / "Results", "Tracked_");
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(playable_frames(tracked[0]), readable);
    EXPECT_EQ(files_starting(dir / "Results", "Data_").size(), 1u);
    EXPECT_TRUE(w.log_text().contains(QString::fromStdString(
        "\nFrame " + std::to_string(readable + 1) +
        " cannot be decoded; the run ended after frame " + std::to_string(readable) +
        ".\nAverage Velocity (start-end frame) = ")));

    // The reference image comes from the picks that exist.
    OpenMaskCanvas(w);
    ASSERT_TRUE(w.mask_editor);
    EXPECT_EQ(w.mask_editor->canvas->item_count(), 1);

    // The export does not leave a shortened cropped video.
    OpenCropCanvas(w);
    QTest::mouseClick(w.crop_editor->canvas, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(w.crop_editor->canvas, Qt::RightButton, {}, QPoint(40, 40));
    SaveCropVideo(w);
    EXPECT_TRUE(files_starting(dir.path(), "Cropped_Video_").empty());
    EXPECT_TRUE(
        w.log_text().endsWith("Cropped video is not saved: the video ends before its "
                              "last frame\n"));
}

TEST_F(BadInputTest, ShortVideosAndSlowFrameRates) {
    const struct {
        const char* name;
        int frames;
        double fps;
        bool previews;
    } cases[] = {{"half.avi", 4, 0.5, false},
                 {"one.avi", 1, 10, false},
                 {"two.avi", 2, 10, true},
                 {"slow.avi", 3, 1.5, true}};
    for (const auto& c : cases) {
        QSignalSpy runs(&w, &MainWindow::runStarted);
        open(video(c.name, {.frames = c.frames, .fps = c.fps}, square));
        EXPECT_EQ(runs.count(), c.previews ? 1 : 0) << c.name;
    }
    // The 2-frame video tracks from frame 1 to 2.
    open(dir / "two.avi");
    tracking("1", "1", "2");
    EXPECT_TRUE(run());
    EXPECT_EQ(w.last_run->processed_frames, (std::vector<long long>{1, 2}));
}

TEST_F(BadInputTest, VideoDeletedAfterOpening) {
    const fs::path path = video("gone.avi", {.frames = 6}, square);
    open(path);
    fs::remove(path);
    const QString log = w.log_text();
    EXPECT_FALSE(run());
    tracking("1", "1", "6");
    EXPECT_FALSE(run());
    EXPECT_EQ(w.log_text().mid(log.size()).toStdString(),
              "Preview of frame 1 stopped: the frame cannot be read. The image area keeps its "
              "picture.\nRun stopped at frame 1: the frame cannot be read. No tracked video was "
              "kept; no analysis was written.\n");
    EXPECT_TRUE(files_starting(dir / "Results", "Tracked_").empty());
    OpenMaskCanvas(w);
    EXPECT_FALSE(w.mask_editor);
    EXPECT_TRUE(w.log_text().endsWith("no frame of the video can be read\n"));
}

// A file named Results where the folder should be: nothing can be written there.
TEST_F(BadInputTest, ResultsFolderThatCannotBeWritten) {
    const fs::path path = video("clip.avi", {.frames = 12}, square);
    std::ofstream(dir / "Results") << "in the way\n";
    open(path);
    tracking("1", "1", "12");
    EXPECT_FALSE(run());
    // The report lines came, the files could not.
    EXPECT_TRUE(w.log_text().contains("frames were not tracked\n"));
    EXPECT_TRUE(fs::is_regular_file(dir / "Results"));
    savelog(w);
    EXPECT_FALSE(w.log_text().endsWith("Log is saved in the save directory\n"));
}

TEST_F(BadInputTest, PathWithSpacesAndNonAsciiLetters) {
    fs::create_directory(dir / "Mikro Röbot – Ångström test");
    const fs::path path = video("Mikro Röbot – Ångström test/clip ü 1.avi",
                                {.width = 64, .height = 48, .frames = 12, .fps = 10}, square);
    open(path);
    EXPECT_EQ(w.state.filename, path.string());
    EXPECT_TRUE(w.windowTitle().endsWith(QString::fromUtf8("clip ü 1.avi")));
    tracking("1", "1", "12");
    ASSERT_TRUE(run());
    EXPECT_EQ(files_starting(path.parent_path() / "Results", "").size(), 8u);
}

TEST_F(BadInputTest, QOnTheFirstFrame) {
    open(video("clip.avi", {.frames = 12}, square));
    tracking("1", "1", "12");
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        QTimer::singleShot(0, &w, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, "q");
            QApplication::sendEvent(&w.live_window(), &press);
        });
    });
    ASSERT_TRUE(run());
    EXPECT_EQ(w.last_run->processed_frames, (std::vector<long long>{1}));
    EXPECT_EQ(playable_frames(w.last_run->tracked_video_path), 1);
    EXPECT_EQ(w.last_results->analysis.vel_interval.size(), 0u);
}

// Closing the main window while a run is in progress is asked about once the run has ended,
// and the run's files are all written first.
TEST_F(BadInputTest, ClosingTheWindowDuringARun) {
    ASSERT_NO_FATAL_FAILURE(show_window());
    open(video("clip.avi", {.frames = 12}, square));
    tracking("1", "1", "12");
    desktop->exit_answer = false;
    int asked_during_run = -1;
    QObject::connect(&w, &MainWindow::runStarted, &w, [&] {
        QTimer::singleShot(0, &w, [&] {
            // The window manager's close request, as the window system delivers it.
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            qApp->notify(w.windowHandle(), &close);
            asked_during_run = desktop->questions_asked;
        });
    });
    ASSERT_TRUE(run());
    EXPECT_EQ(asked_during_run, 0);
    EXPECT_EQ(files_starting(dir / "Results", "").size(), 8u);
    QTRY_COMPARE(desktop->questions_asked, 1);
    EXPECT_EQ(desktop->question_title, "Exit Program");
    EXPECT_TRUE(w.isVisible());
}

// Crops the editor cannot normally make, set directly: inverted and empty ones stop the run before
// a frame is written; one reaching beyond the frame is limited to it.
TEST_F(BadInputTest, CropsThatAreInvertedEmptyOrOutside) {
    open(video("clip.avi", {.frames = 6}, square));
    tracking("1", "1", "6");
    const struct {
        int x1, y1, x2, y2;
        bool completes;
        int width, height;
    } cases[] = {{40, 30, 10, 5, false, 0, 0},
                 {10, 5, 10, 30, false, 0, 0},
                 {30, 20, 500, 400, true, 34, 28}};
    for (const auto& c : cases) {
        fs::remove_all(dir / "Results");
        w.state.x1_crop_np = c.x1;
        w.state.y1_crop_np = c.y1;
        w.state.x2_crop_np = c.x2;
        w.state.y2_crop_np = c.y2;
        EXPECT_EQ(run(), c.completes) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        const auto tracked = files_starting(dir / "Results", "Tracked_");
        if (c.completes) {
            EXPECT_EQ(w.last_run->width, c.width);
            EXPECT_EQ(w.last_run->height, c.height);
            ASSERT_EQ(tracked.size(), 1u);
            EXPECT_EQ(playable_frames(tracked[0]), 6);
        } else {
            EXPECT_TRUE(tracked.empty());
        }
    }
}

// Every control with every odd text: the run that reads it completes exactly when the text reads
// as the number the control needs and the value can be used; otherwise it stops with one log line
// and the control keeps the text.
TEST_F(BadInputTest, OddTextsInEveryControl) {
    open(video("clip.avi", {.frames = 8}, square));
    const std::string thousand_digits(1000, '7');
    const std::vector<std::string> texts = {"",    "  ",  "+7",   "-0",   "1e3",          "1e999",
                                            "nan", "inf", "12.5", "１２", thousand_digits};
    const std::set<std::string> whole = {"+7", "-0"};
    const std::set<std::string> real = {"+7", "-0", "1e3", "1e999", "12.5", thousand_digits};
    // Pixel Size -0 divides by zero at the scale bar; a huge Magnification or C-Mount makes the
    // pixel size 0 and does the same.
    const std::set<std::string> pixel_size = {"+7", "1e3", "1e999", "12.5", thousand_digits};
    const std::set<std::string> optics = {"+7", "1e3", "12.5"};
    const std::set<std::string> skip = {"+7"};  // a step of 0 makes no schedule

    Controls& c = w.controls;
    auto spin = [](FreeSpinBox* s) {
        return std::pair<std::function<QString()>, std::function<void(const QString&)>>{
            [s] { return s->field_text(); }, [s](const QString& t) { s->set_field_text(t); }};
    };
    auto entry = [](QLineEdit* e) {
        return std::pair<std::function<QString()>, std::function<void(const QString&)>>{
            [e] { return e->text(); }, [e](const QString& t) { e->setText(t); }};
    };
    struct Row {
        const char* name;
        std::pair<std::function<QString()>, std::function<void(const QString&)>> field;
        bool tracking;
        std::set<std::string> completes;
    };
    const std::vector<Row> rows = {
        {"global_threshold", spin(c.global_threshold), false, whole},
        {"amt_constant", spin(c.amt_constant), false, whole},
        {"agt_constant", spin(c.agt_constant), false, whole},
        {"edge_threshold_1", spin(c.edge_threshold_1), false, real},
        {"edge_threshold_2", spin(c.edge_threshold_2), false, real},
        {"filter_large", spin(c.filter_large), false, real},
        {"filter_small", spin(c.filter_small), false, real},
        {"preview_frame", spin(c.preview_frame), false, whole},
        {"scalebar", entry(c.scalebar), false, whole},
        {"pixel_size", entry(c.pixel_size), false, pixel_size},
        {"magnification", entry(c.magnification), false, optics},
        {"c_mount", entry(c.c_mount), false, optics},
        {"startframe", spin(c.startframe), true, whole},
        {"skipframe", spin(c.skipframe), true, skip},
        {"endframe", spin(c.endframe), true, whole},
    };
    for (const Row& row : rows) {
        w.notebook_control->setCurrentIndex(row.tracking ? 1 : 0);
        const QString original = row.field.first();
        for (const std::string& text : texts) {
            const QString q = QString::fromStdString(text);
            row.field.second(q);
            const QString log = w.log_text();
            const bool completed = run();
            const std::string label = std::string(row.name) + " = '" + text.substr(0, 12) + "'";
            EXPECT_EQ(completed, row.completes.count(text) == 1) << label;
            EXPECT_EQ(row.field.first(), q) << label;
            // A stopped run says so in one line, after at most the area line of a frame
            // segmented before the failure.
            if (!completed) {
                const QStringList added =
                    w.log_text().mid(log.size()).split('\n', Qt::SkipEmptyParts);
                ASSERT_FALSE(added.isEmpty()) << label;
                const QString stop = added.back();
                EXPECT_TRUE(stop.startsWith(row.tracking ? "Run stopped " : "Preview "))
                    << label << ": " << stop.toStdString();
                EXPECT_TRUE(added.size() == 1 ||
                            (added.size() == 2 && added[0].startsWith("Area of objects in frame ")))
                    << label << ": " << added.join('|').toStdString();
            }
        }
        row.field.second(original);
    }
}

// Calibrations a text can hold that make the positions, steps or MSD overflow to inf, come out as
// nan, or fall into the subnormals: the run finishes, with its figures and workbook whole and
// readable, no temporary file left, and the velocity plot shown.
TEST_F(BadInputTest, CalibrationExtremesFinishWithWholeFiles) {
    open(video("clip.avi", {.frames = 20}, square));
    tracking("1", "1", "20");
    const struct {
        const char* pixel_size;
        const char* magnification;
    } cases[] = {{"1e999", "10"},   {"1e308", "10"},  {"1e306", "10"},
                 {"4.8", "1e-307"}, {"1e-320", "10"}, {"4.8", "1e308"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("Pixel Size ") + c.pixel_size + ", Magnification " +
                     c.magnification);
        fs::remove_all(dir / "Results");
        w.controls.pixel_size->setText(c.pixel_size);
        w.controls.magnification->setText(c.magnification);
        ASSERT_TRUE(run());
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "Results"))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names.size(), 8u);
        for (const std::string& name : names) {
            EXPECT_NE(name[0], '.') << name;
            if (name.starts_with("Velocity_") || name.starts_with("Motion_")) {
                EXPECT_EQ(test::pdf_page_count(dir / "Results" / name), 1) << name;
            }
            if (!name.starts_with("Data_"))
                continue;
            test::XlsxBook book;
            ASSERT_NO_THROW(book = test::read_xlsx(dir / "Results" / name)) << name;
            for (const test::XlsxSheet& sheet : book.sheets) {
                for (const auto& [ref, cell] : sheet.cells) {
                    if (cell.type == test::XlsxCell::Type::Number) {
                        EXPECT_TRUE(std::isfinite(cell.number)) << sheet.name << " " << ref;
                    }
                    EXPECT_NE(cell.type, test::XlsxCell::Type::Other) << sheet.name << " " << ref;
                }
            }
        }
        EXPECT_TRUE(w.velocity_plot);
    }
}

// A control whose text a run cannot read is outlined in red, with a tooltip that says what it
// needs, until its text reads again. The outline takes no click and moves nothing.
TEST_F(BadInputTest, UnreadableControlIsOutlinedUntilItReads) {
    open(video("clip.avi", {.frames = 8}, square));
    auto type = [](QWidget* control, const QString& text) {
        if (auto* entry = qobject_cast<QLineEdit*>(control))
            entry->selectAll();
        else
            static_cast<FreeSpinBox*>(control)->selectAll();
        if (text.isEmpty())
            QTest::keyClick(control, Qt::Key_Backspace);
        QTest::keyClicks(control, text);
    };
    const Controls& c = w.controls;
    const struct {
        QWidget* control;
        bool tracking;
        QString bad, still_bad, good;
        QString needs;
    } cases[] = {
        // Typed key by key, no prefix of `still_bad` reads.
        {c.pixel_size, false, "4,8", ",5", "4.8", "a number with a decimal point"},
        {c.global_threshold, false, "12.5", "x1", "12", "a whole number"},
        {c.edge_threshold_1, false, "", "x", "50", "a number with a decimal point"},
        {c.startframe, true, "1e3", "e1", "1", "a whole number"},
    };
    for (const auto& k : cases) {
        const std::string label = k.control->objectName().toStdString();
        w.notebook_control->setCurrentIndex(k.tracking ? 1 : 0);
        const QRect geometry = k.control->geometry();
        const QString own_tooltip = k.control->toolTip();
        type(k.control, k.bad);
        EXPECT_FALSE(run()) << label;

        QWidget* mark = control_mark(k.control);
        ASSERT_TRUE(mark) << label;
        EXPECT_TRUE(mark->isVisibleTo(k.control)) << label;
        EXPECT_EQ(k.control->toolTip(), k.needs) << label;
        EXPECT_EQ(k.control->geometry(), geometry) << label;
        const QImage look = k.control->grab().toImage();
        for (const QPoint p : {QPoint(0, look.height() / 2), QPoint(look.width() / 2, 0),
                               QPoint(look.width() - 1, look.height() / 2)}) {
            const QColor edge = look.pixelColor(p);
            EXPECT_TRUE(edge.red() > 200 && edge.green() < 60 && edge.blue() < 60)
                << label << " " << edge.name().toStdString();
        }
        // A click in the middle reaches the control, not the outline.
        QWidget* top = k.control->window();
        QWidget* hit = top->childAt(k.control->mapTo(top, k.control->rect().center()));
        EXPECT_TRUE(hit == k.control || k.control->isAncestorOf(hit)) << label;

        type(k.control, k.still_bad);
        EXPECT_TRUE(control_mark(k.control)) << label;
        type(k.control, k.good);
        EXPECT_FALSE(control_mark(k.control)) << label;
        EXPECT_EQ(k.control->toolTip(), own_tooltip) << label;
        EXPECT_TRUE(run()) << label;
    }
    // A run stopped by a value, not by a text, marks nothing.
    w.notebook_control->setCurrentIndex(0);
    c.magnification->setText("0");
    EXPECT_FALSE(run());
    EXPECT_FALSE(control_mark(c.magnification));
}

// End Frame typed as 2000000000, or a header that claims 2147483647 frames: the run reads what
// the file holds into the tracked video and ends at the first frame it cannot read, keeping the
// analysis of the frames read.
TEST_F(BadInputTest, HugeFrameCountsReadWhatTheFileHolds) {
    const fs::path typed = video("typed.avi", {.frames = 8}, square);
    const fs::path claimed = video("claimed.avi", {.frames = 8}, square);
    test::claim_in_avi_header(claimed, {.frame_count = 2147483647u});
    const struct {
        fs::path video;
        const char* end;
        const char* line;
    } cases[] = {
        {typed, "2000000000",
         "End Frame 2000000000 is past the last frame, 8, of this video; the run ended there.\n"},
        {claimed, nullptr, "Frame 9 cannot be decoded; the run ended after frame 8.\n"}};
    for (const auto& c : cases) {
        fs::remove_all(dir / "Results");
        open(c.video);
        if (!c.end) {
            ASSERT_EQ(w.state.frames, 2147483647) << "the header patch did not take";
        }
        tracking("1", "1", c.end ? c.end : "2147483647");
        const QString before = w.log_text();
        EXPECT_TRUE(run()) << c.video;
        EXPECT_TRUE(w.log_text().mid(before.size()).startsWith(c.line))
            << c.video << w.log_text().right(200).toStdString();
        const auto tracked = files_starting(dir / "Results", "Tracked_");
        ASSERT_EQ(tracked.size(), 1u) << c.video;
        EXPECT_EQ(playable_frames(tracked[0]), 8) << c.video;
        EXPECT_EQ(files_starting(dir / "Results", "Data_").size(), 1u) << c.video;
    }
}

// A header frame rate that no video writer takes: the run goes on without a tracked video and
// says so in one line, before its report; the other result files come as always.
TEST_F(BadInputTest, FrameRateTheWriterRefuses) {
    const fs::path path = video("fast.avi", {.frames = 12}, square);
    test::claim_in_avi_header(path, {.frame_rate = 1000000000u});
    open(path);
    ASSERT_EQ(w.state.fps, 1000000000);
    tracking("1", "1", "12");
    const QString before = w.log_text();
    ASSERT_TRUE(run());
    EXPECT_EQ(w.last_run->tracked_video_problem,
              "the video writer refused the frame rate 1000000000 fps");
    EXPECT_TRUE(w.last_run->tracked_video_path.empty());
    // Twelve frames at a billion a second are no whole second: inf and nan.
    EXPECT_EQ(w.log_text().mid(before.size()).toStdString(),
              "The tracked video cannot be written: the video writer refused the frame rate "
              "1000000000 fps. The run goes on without it.\n"
              "Average Velocity (start-end frame) = inf μm/s\n"
              "Average Velocity (1s interval) = nan μm/s\n"
              "0/12 frames were not tracked\n"
              "Mean speed along the path = 480000000.0 μm/s; net velocity = 480000000.0 μm/s "
              "over 0.0 s.\n");
    EXPECT_TRUE(files_starting(dir / "Results", "Tracked_").empty());
    for (const char* prefix : {"Velocity_", "Motion_", "Log_", "Screenshot_", "Data_"})
        EXPECT_EQ(files_starting(dir / "Results", prefix).size(), 1u) << prefix;
}

// The disk fills up while the real PDF or the screenshot is written: that file is not left
// behind, under its name or a temporary one; the files before it are whole, and the run's line
// names exactly them.
TEST_F(BadInputTest, FullDiskAtThePdfOrTheScreenshot) {
    // Fills the disk right before the PDF, or as the screen is captured, leaving a little room:
    // the start of the file fits, its end does not.
    constexpr std::size_t kLeft = 4096;
    test::SmallDisk* disk = nullptr;
    bool before_pdf = true;
    struct FillingHost : GuiRunHost {
        using GuiRunHost::GuiRunHost;
        std::function<void()> before_analysis;
        void close_live() override {
            GuiRunHost::close_live();
            before_analysis();
        }
    };
    // A noisy screen, whose picture does not shrink to almost nothing.
    w.platform.grab_screen = [&](const QRect& rect) {
        cv::Mat noise(rect.height(), rect.width(), CV_8UC3);
        cv::randu(noise, 0, 256);
        if (!before_pdf)
            disk->fill(kLeft);
        return QImage(noise.data, noise.cols, noise.rows, int(noise.step), QImage::Format_BGR888)
            .copy();
    };
    const struct {
        bool before_pdf;
        std::vector<std::string> kept;  // besides the tracked video
    } cases[] = {{true, {}}, {false, {"Velocity_", "Motion_", "Log_"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before_pdf ? "PDF" : "screenshot");
        test::SmallDisk small(4 << 20);
        SKELVANTO_REQUIRE_MOUNTED(small);
        disk = &small;
        before_pdf = c.before_pdf;
        open(test::write_test_video(small / "clip.avi",
                                    {.width = 64, .height = 48, .frames = 12, .fps = 10}, square));
        tracking("1", "1", "12");
        FillingHost host(w);
        host.before_analysis = [&] {
            if (before_pdf)
                disk->fill(kLeft);
        };
        RunResults results;
        RunRecord r;
        EXPECT_THROW(run_video(run_input(w), host, &results, nullptr, &r), Abandon);

        std::set<std::string> expected = {fs::path(r.tracked_video_path).filename().string()};
        std::string also;
        for (const std::string& prefix : c.kept) {
            const auto kept = files_starting(small / "Results", prefix);
            ASSERT_EQ(kept.size(), 1u) << prefix;
            expected.insert(kept[0].filename().string());
            also += (also.empty() ? "" : ", ") + kept[0].filename().string();
        }
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(small / "Results"))
            names.insert(e.path().filename().string());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(playable_frames(r.tracked_video_path), 12);
        const std::string line = w.log_text().section('\n', -2, -2).toStdString();
        EXPECT_TRUE(line.starts_with("Run stopped after its last frame: ")) << line;
        EXPECT_TRUE(line.ends_with(also.empty() ? "The tracked video holds frames 1 to 12; no "
                                                  "other result file was written."
                                                : "The tracked video holds frames 1 to 12; also "
                                                  "written: " +
                                                      also + "."))
            << line;
        if (!results.pdf_path.empty()) {
            EXPECT_EQ(test::pdf_page_count(results.pdf_path), 1);
        }
        EXPECT_TRUE(results.screenshot_path.empty());
    }
}

// Whatever a user action meets that is not one of its own stops (an OpenCV error, a failure in a
// library, memory running out) ends that action with one log line and never reaches the event
// loop; the window goes on working.
TEST_F(BadInputTest, UnexpectedFailuresEndTheActionWithALine) {
    const fs::path clip = video("clip.avi", {.frames = 6}, square);
    const struct {
        const char* name;
        std::function<void()> break_seam;
        std::function<void()> act;
        std::string line;
    } cases[] = {
        {"dialog",
         [&] {
             w.platform.open_file = [](QWidget*, const QString&, const QString&,
                                       const QString&) -> QString {
                 throw std::runtime_error("the dialog broke");
             };
         },
         [&] { AddVideo(w); }, "Open Video stopped: an unexpected error: the dialog broke.\n"},
        {"clipboard",
         [&] { w.platform.set_clipboard = [](const QString&) { throw std::bad_alloc(); }; },
         [&] { copylog(w); }, "Copy Text stopped: there is not enough memory.\n"},
        {"screen",
         [&] {
             w.platform.grab_screen = [](const QRect&) -> QImage {
                 throw cv::Exception(cv::Error::StsError, "the capture broke", "grab", "screen.cpp",
                                     7);
             };
         },
         [&] { saveScreenshot(w); }, "Save Screenshot stopped: an unexpected error: "},
        {"file manager", [&] { w.platform.show_folder = [](const QString&) { throw 42; }; },
         [&] { OpenVideoDirectory(w); }, "Video Dir stopped: an unexpected error.\n"},
    };
    open(clip);
    for (const auto& c : cases) {
        const Platform working = w.platform;
        c.break_seam();
        const QString before = w.log_text();
        EXPECT_NO_THROW(c.act()) << c.name;
        const std::string added = w.log_text().mid(before.size()).toStdString();
        EXPECT_TRUE(added.starts_with(c.line)) << c.name << ": " << added;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << c.name << ": " << added;
        w.platform = working;
    }
    // The window goes on: the next run works.
    EXPECT_TRUE(run());
}

}  // namespace
}  // namespace skelvanto
