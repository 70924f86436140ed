/*
 * Clicks through the mask and crop editors on a generated 320x240 video and follows the result
 * into `w.state`, saved videos and runs. The editors draw on a Canvas whose items the tests count
 * and inspect, while the corners go into the state as each click arrives. Order matters: a crop
 * needs a left click and then a right click, and opening the crop editor discards both the crop
 * and the mask. A mask is therefore drawn after the crop and uses the cropped frame's coordinates.
 */
#include "app/region_editors.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/main_window.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// Two dark squares on white: A centred at (60, 60), B at (240, 140).
void two_squares(cv::Mat& f, int) {
    // A side of 21 pixels puts the centre on a whole pixel: 50 to 70 has its middle at 60, 230 to
    // 250 at 240, and 130 to 150 at 140.
    cv::rectangle(f, cv::Rect(50, 50, 21, 21), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(f, cv::Rect(230, 130, 21, 21), cv::Scalar(0, 0, 0), cv::FILLED);
}

class RegionEditorsTest : public test::WindowTest {
  protected:
    void SetUp() override {
        // FFV1 is lossless, so the tests can compare pixel colours and areas exactly.
        open(video("clip.avi",
                   {.width = 320, .height = 240, .frames = 8, .fps = 10, .fourcc = "FFV1"},
                   two_squares));
        ASSERT_EQ(w.state.frames, 8);
    }
    void click(Canvas* canvas, Qt::MouseButton button, QPoint at) {
        QTest::mouseClick(canvas, button, {}, at);
    }
    // Adds one for each item whose kind matches, since the comparison counts as 0 or 1.
    int count_kind(Canvas* canvas, Canvas::Kind kind) {
        int n = 0;
        for (int i = 0; i < canvas->item_count(); ++i)
            n += canvas->item(i).kind == kind;
        return n;
    }
    // Opens the editor anew each time, which drops any earlier crop and mask, and then sets the
    // corners in the order the editor requires. The names describe the usual case only; tests also
    // pass inverted corners.
    void set_crop(QPoint top_left, QPoint bottom_right) {
        OpenCropCanvas(w);
        ASSERT_TRUE(w.crop_editor);
        click(w.crop_editor->canvas, Qt::LeftButton, top_left);
        click(w.crop_editor->canvas, Qt::RightButton, bottom_right);
    }
};

TEST_F(RegionEditorsTest, MaskEditorShowsTheReferenceImageAndCollectsPoints) {
    w.controls.DrawMask_button->click();
    ASSERT_TRUE(w.mask_editor);
    EXPECT_EQ(w.mask_editor->windowTitle(), "Draw Mask (left click: point, right click: mask)");
    Canvas* canvas = w.mask_editor->canvas;
    EXPECT_EQ(canvas->size(), QSize(320, 240));
    // A newly opened editor holds one item, the picture; whatever is drawn later comes on top of
    // it.
    ASSERT_EQ(canvas->item_count(), 1);
    EXPECT_EQ(canvas->image(0).pixelColor(60, 60), QColor(Qt::black));
    EXPECT_EQ(canvas->image(0).pixelColor(5, 5), QColor(Qt::white));

    click(canvas, Qt::LeftButton, {30, 40});
    EXPECT_EQ(w.state.polypts, (std::vector<int>{30, 40}));
    EXPECT_EQ(w.state.polypts_np, (std::vector<cv::Point>{{30, 40}}));
    EXPECT_EQ(count_kind(canvas, Canvas::Kind::Oval), 1);
    EXPECT_EQ(count_kind(canvas, Canvas::Kind::Polygon), 0);
    click(canvas, Qt::LeftButton, {130, 40});
    click(canvas, Qt::LeftButton, {130, 120});
    // Where a right click lands does not matter: it draws the points collected so far and adds
    // none. Each one puts another polygon on the canvas without removing the previous one, hence
    // two.
    click(canvas, Qt::RightButton, {0, 0});
    click(canvas, Qt::RightButton, {0, 0});
    EXPECT_EQ(count_kind(canvas, Canvas::Kind::Polygon), 2);
    // Points after a right click belong to the polygon too.
    click(canvas, Qt::LeftButton, {30, 120});
    EXPECT_EQ(w.state.polypts_np.size(), 4u);
    click(canvas, Qt::RightButton, {0, 0});
    EXPECT_EQ(canvas->item(canvas->item_count() - 1).polygon.size(), 4);
    // The black polygon is drawn over the picture.
    EXPECT_EQ(canvas->render().pixelColor(100, 80), QColor(Qt::black));
}

TEST_F(RegionEditorsTest, OpeningTheMaskEditorAgainLeavesOneWindowAndNoPolygon) {
    OpenMaskCanvas(w);
    click(w.mask_editor->canvas, Qt::LeftButton, {10, 10});
    w.menu_draw_mask->trigger();
    EXPECT_TRUE(w.state.polypts_np.empty());
    // The editor replaced by the menu entry must be gone by the time trigger() returns, or two
    // would be found here.
    EXPECT_EQ(w.findChildren<MaskEditor*>().size(), 1);
}

TEST_F(RegionEditorsTest, CropCornersSetTheCropInForce) {
    w.controls.DrawCrop_button->click();
    ASSERT_TRUE(w.crop_editor);
    EXPECT_EQ(w.crop_editor->windowTitle(),
              "Crop Video (Rectangle, left click: top-left, right click: bottom-right)");
    Canvas* canvas = w.crop_editor->canvas;
    EXPECT_EQ(canvas->size(), QSize(320, 240));
    // A right click before any left click does nothing.
    click(canvas, Qt::RightButton, {300, 200});
    EXPECT_FALSE(w.state.crop_set());

    click(canvas, Qt::LeftButton, {100, 50});
    // One corner is not yet a crop; only the right click completes it.
    EXPECT_FALSE(w.state.crop_set());
    click(canvas, Qt::RightButton, {300, 200});
    ASSERT_TRUE(w.state.crop_set());
    EXPECT_EQ(*w.state.x2_crop_np - *w.state.x1_crop_np, 200);
    EXPECT_EQ(*w.state.y2_crop_np - *w.state.y1_crop_np, 150);
    EXPECT_EQ(count_kind(canvas, Canvas::Kind::Rectangle), 1);
    QStringList texts;
    for (int i = 0; i < canvas->item_count(); ++i) {
        if (canvas->item(i).kind == Canvas::Kind::Text)
            texts << canvas->item(i).text;
    }
    EXPECT_EQ(texts, QStringList({"(100,50)", "(300,200)"}));

    // The mask editor now works on the cropped frame.
    OpenMaskCanvas(w);
    // 300 - 100 = 200 wide and 200 - 50 = 150 high. The point clicked next is stored as (10, 20)
    // in this smaller frame, although it is (110, 70) in the full one.
    EXPECT_EQ(w.mask_editor->canvas->size(), QSize(200, 150));
    click(w.mask_editor->canvas, Qt::LeftButton, {10, 20});
    EXPECT_EQ(w.state.polypts_np, (std::vector<cv::Point>{{10, 20}}));
}

TEST_F(RegionEditorsTest, TwoLeftClicksLeaveOnlyTheSecondCorner) {
    OpenCropCanvas(w);
    Canvas* canvas = w.crop_editor->canvas;
    click(canvas, Qt::LeftButton, {10, 10});
    click(canvas, Qt::LeftButton, {40, 30});
    // The second left click replaces the first one's dot and label instead of adding to them.
    EXPECT_EQ(count_kind(canvas, Canvas::Kind::Oval), 1);
    ASSERT_EQ(count_kind(canvas, Canvas::Kind::Text), 1);
    EXPECT_EQ(canvas->item(canvas->item_count() - 1).text, "(40,30)");
}

TEST_F(RegionEditorsTest, InvertedCornersShowTheErrorAndStillSetTheCrop) {
    // An error needs a first corner strictly right of or below the second: 200 > 50 in x for the
    // first case, 150 > 20 in y for the third. Equal x values, as in the second, pass.
    const struct {
        QPoint first, second;
        bool error;
    } cases[] = {{{200, 100}, {50, 150}, true},
                 {{100, 100}, {100, 150}, false},  // the same x: strict tests, no error
                 {{100, 150}, {200, 20}, true}};
    for (const auto& c : cases) {
        set_crop(c.first, c.second);
        Canvas* canvas = w.crop_editor->canvas;
        int errors = 0;
        for (int i = 0; i < canvas->item_count(); ++i) {
            const auto& item = canvas->item(i);
            if (item.kind == Canvas::Kind::Text && item.text.startsWith("ERROR!")) {
                ++errors;
                EXPECT_EQ(item.text, "ERROR!\nleft click top left\nright click bottom right");
                EXPECT_EQ(item.outline, QColor(Qt::red));
                EXPECT_EQ(item.font.family(), "Purisa");
                // The message stands at the middle of the 320x240 canvas.
                EXPECT_EQ(item.pos, QPoint(160, 120));
            }
        }
        EXPECT_EQ(errors, c.error ? 1 : 0);
        EXPECT_TRUE(w.state.crop_set());
        // The corners are kept as clicked and not swapped: the first case leaves x1 at 200 and x2
        // at 50.
        EXPECT_EQ(*w.state.x2_crop_np, c.second.x());
    }
}

// A left click once the crop is in force moves its first corner at once.
TEST_F(RegionEditorsTest, LeftClickAfterTheCropMovesTheFirstCorner) {
    set_crop({100, 50}, {300, 200});
    click(w.crop_editor->canvas, Qt::LeftButton, {120, 60});
    EXPECT_EQ(*w.state.x1_crop_np, 120);
    // The old rectangle is replaced, and the new one is the last item drawn. It keeps the second
    // corner from the earlier right click.
    EXPECT_EQ(count_kind(w.crop_editor->canvas, Canvas::Kind::Rectangle), 1);
    const auto& rect = w.crop_editor->canvas->item(w.crop_editor->canvas->item_count() - 1);
    EXPECT_EQ(rect.box, QRect(QPoint(120, 60), QPoint(300, 200)));
}

TEST_F(RegionEditorsTest, ReopeningTheCropEditorClearsCropAndMask) {
    set_crop({100, 50}, {300, 200});
    OpenMaskCanvas(w);
    click(w.mask_editor->canvas, Qt::LeftButton, {10, 20});
    w.menu_crop_video->trigger();
    EXPECT_FALSE(w.state.crop_set());
    EXPECT_FALSE(w.state.x1_crop_np.has_value());
    EXPECT_TRUE(w.state.polypts_np.empty());
    EXPECT_EQ(w.findChildren<CropEditor*>().size(), 1);
    EXPECT_EQ(w.crop_editor->canvas->item_count(), 1);  // the picture only
}

// The crop editor clears a mask without being asked: one log line says so, and only when there
// was a mask to clear.
TEST_F(RegionEditorsTest, OpeningTheCropEditorSaysWhenItClearedTheMask) {
    const QString line =
        "The mask was cleared: a mask belongs to the frame it was drawn on, and the crop changes "
        "that frame.\n";
    const QString before = w.log_text();
    OpenCropCanvas(w);
    // With no mask drawn yet, opening the editor must leave the log untouched.
    EXPECT_EQ(w.log_text(), before);

    OpenMaskCanvas(w);
    for (QPoint p : {QPoint(20, 20), QPoint(150, 20), QPoint(150, 110)})
        click(w.mask_editor->canvas, Qt::LeftButton, p);
    click(w.mask_editor->canvas, Qt::RightButton, {0, 0});
    w.controls.DrawCrop_button->click();
    EXPECT_TRUE(w.state.polypts_np.empty());
    // The leading line end checks that the message starts on a line of its own.
    EXPECT_TRUE(w.log_text().endsWith('\n' + line)) << w.log_text().toStdString();

    // Nothing left to clear: no second line.
    OpenCropCanvas(w);
    EXPECT_EQ(w.log_text().count(line), 1);
}

// After another video is opened, the editor's old first corner no longer makes a crop.
TEST_F(RegionEditorsTest, HalfSetCropAfterAnotherVideoIsAvoided) {
    OpenCropCanvas(w);
    click(w.crop_editor->canvas, Qt::LeftButton, {10, 10});
    // Opening the same file again counts as another video. The editor stays open, but its first
    // corner is forgotten, so the right click that follows has nothing to pair with.
    open(dir / "clip.avi");
    click(w.crop_editor->canvas, Qt::RightButton, {100, 100});
    EXPECT_FALSE(w.state.crop_set());
    click(w.crop_editor->canvas, Qt::LeftButton, {20, 20});
    click(w.crop_editor->canvas, Qt::RightButton, {100, 100});
    EXPECT_TRUE(w.state.crop_set());
}

TEST_F(RegionEditorsTest, NothingOpensBeforeAVideo) {
    // SetUp has already opened a video in `w`, so a second window is needed to see the state
    // before one. It shares the fixture's `desktop`.
    MainWindow fresh{test::fake_platform(desktop)};
    OpenMaskCanvas(fresh);
    OpenCropCanvas(fresh);
    SaveCropVideo(fresh);
    EXPECT_FALSE(fresh.mask_editor);
    EXPECT_FALSE(fresh.crop_editor);
    EXPECT_EQ(fresh.log_text(), kWelcomeLine);
}

TEST_F(RegionEditorsTest, SaveCropWritesTheCroppedVideoAndSaysSo) {
    SaveCropVideo(w);  // no crop yet: nothing
    set_crop({100, 50}, {300, 200});
    w.show();
    // Enough lines to make the log scrollable; otherwise the position could not change and the
    // comparison below would prove nothing.
    for (int i = 0; i < 100; ++i)
        w.append_log(QString("line %1\n").arg(i));
    const int scrolled = w.log->verticalScrollBar()->value();
    w.controls.SaveCrop_button->click();
    EXPECT_TRUE(w.log_text().endsWith("\nCropped video is saved in the video directory\n"));
    EXPECT_EQ(w.log->verticalScrollBar()->value(), scrolled);
    std::vector<fs::path> cropped;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // The source clip lies in the same folder, so only files with this prefix are counted.
        if (e.path().filename().string().starts_with("Cropped_Video_"))
            cropped.push_back(e.path());
    }
    ASSERT_EQ(cropped.size(), 1u);
    cv::VideoCapture c(cropped[0].string(), cv::CAP_FFMPEG);
    EXPECT_EQ(c.get(cv::CAP_PROP_FRAME_WIDTH), 200);
    EXPECT_EQ(c.get(cv::CAP_PROP_FRAME_HEIGHT), 150);
    EXPECT_EQ(c.get(cv::CAP_PROP_FRAME_COUNT), 8);
}

// Runs use the mask and the crop: the mask hides square B, so the centre is A's.
TEST_F(RegionEditorsTest, PreviewAndTrackingUseMaskAndCrop) {
    OpenMaskCanvas(w);
    // The four points enclose x 20 to 150 and y 20 to 110, which takes in all of A and none of B.
    // No right click follows: the points alone are enough for a run.
    for (QPoint p : {QPoint(20, 20), QPoint(150, 20), QPoint(150, 110), QPoint(20, 110)}) {
        click(w.mask_editor->canvas, Qt::LeftButton, p);
    }
    RunVideo(w);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->pts.back(), cv::Point(60, 60));
    // 400 is the 20 x 20 span between the centres of the square's outer pixels, not its 441
    // pixels.
    EXPECT_TRUE(w.log_text().endsWith("Area of objects in frame 1: [400.0]\n"));

    // A crop around B only; a new mask is needed (the crop editor cleared it).
    set_crop({200, 100}, {300, 200});
    w.notebook_control->setCurrentIndex(1);
    RunVideo(w);
    ASSERT_TRUE(w.last_run);
    EXPECT_EQ(w.last_run->width, 100);
    // B's centre measured from the crop's corner: 240 - 200 = 40 and 140 - 100 = 40.
    EXPECT_EQ(w.last_run->pts.back(), cv::Point(40, 40));
    // Tracking Mode gives one centre for each of the video's 8 frames.
    EXPECT_EQ(w.last_run->pts.size(), 8u);
}

}  // namespace
}  // namespace skelvanto
