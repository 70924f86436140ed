/*
 * Drives the window's parameter controls by calls and by simulated mouse and keyboard input, then
 * checks ranges, field texts, slider values and how many preview runs begin. Values go in through
 * a spin box, slider, check box or parameter text, and come back through the paired control, the
 * texts collected from the controls, or the parsed segmentation parameters. Runs are observed
 * through the window's runStarted signal, which the gesture tests count or use to sample a field
 * at that moment. Tests that expect a run first put a file name into the window state, since
 * without one the same gestures start nothing. Range tests set the frame count and rate in that
 * state and then call rerunforendframe, in that order, because the rebuild reads them.
 */
#include "app/controls.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "app/free_spin_box.h"
#include "app/main_window.h"
#include "app/tracking_dialog.h"
#include "common/abandon.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

class ControlsTest : public test::WindowTest {
  protected:
    // A reference, not a copy: tests that rebuild the frame controls read them again through it
    // and see what the window holds then.
    Controls& c = w.controls;

    // The window is shown before each test body, so that clicks, focus and the widths used by
    // slider_point apply to widgets on display. A fatal failure in here makes GoogleTest skip the
    // body.
    void SetUp() override { show_window(); }
    // The trigger runs only for an opened video; this stands in for one without reading it.
    void pretend_video_open() { w.state.filename = "/nowhere/clip.avi"; }

    // Maps a value linearly to a click position, keeping 6 pixels free at either end. On a slider
    // 160 wide with range 0 to 255, value 125 gives 6 + 0.490 * 148, cut to x = 78. The cut to
    // whole pixels means a click may land on a neighbouring value, so tests compare with the
    // slider's own value. The range must not be empty, or the division is by zero.
    static QPoint slider_point(TriggerSlider* s, int value) {
        const double f = double(value - s->minimum()) / double(s->maximum() - s->minimum());
        return QPoint(int(6 + f * (s->width() - 12)), s->height() / 2);
    }
};

TEST_F(ControlsTest, StartUpDefaults) {
    const struct {
        QCheckBox* check;
        const char* text;
        bool ticked;
    } checks[] = {{c.add_global_threshold, "Global Threshold", true},
                  {c.add_amt, "Adaptive Mean", false},
                  {c.add_agt, "Adaptive Gaussian", false},
                  {c.add_edge, "Edge Threshold 1", false},
                  {c.add_scalebar, "Scale Bar [μm]", true}};
    for (const auto& k : checks) {
        // The expected texts are UTF-8 bytes, which matters for the μ in the scale bar's label.
        EXPECT_EQ(k.check->text(), QString::fromUtf8(k.text));
        EXPECT_EQ(k.check->isChecked(), k.ticked) << k.text;
    }
    const struct {
        FreeSpinBox* spin;
        TriggerSlider* slider;
        const char* text;
        int minimum, maximum;
    } spins[] = {{c.global_threshold, c.global_threshold_scale, "125", 0, 255},
                 {c.amt_constant, c.amt_constant_scale, "3", 1, 15},
                 {c.agt_constant, c.agt_constant_scale, "3", 1, 15},
                 {c.edge_threshold_1, c.edge_threshold_1_scale, "10", 0, 255},
                 {c.edge_threshold_2, c.edge_threshold_2_scale, "30", 0, 255},
                 {c.filter_large, c.filter_large_scale, "15000", 0, 100000},
                 {c.filter_small, c.filter_small_scale, "100", 0, 20000}};
    for (const auto& s : spins) {
        EXPECT_EQ(s.spin->field_text(), s.text);
        EXPECT_EQ(s.spin->minimum(), s.minimum);
        EXPECT_EQ(s.spin->maximum(), s.maximum);
        EXPECT_EQ(s.slider->minimum(), s.minimum);
        EXPECT_EQ(s.slider->maximum(), s.maximum);
        // The expected slider position is derived from the spin box text, so the pair must agree
        // from the start.
        EXPECT_EQ(s.slider->value(), QString(s.text).toInt());
    }
    EXPECT_EQ(c.pixel_size->text(), "4.8");
    EXPECT_EQ(c.magnification->text(), "10");
    EXPECT_EQ(c.c_mount->text(), "1");
    EXPECT_EQ(c.scalebar->text(), "10");
    // The placeholder video of 2 frames at 1 frame per second.
    EXPECT_EQ(c.preview_frame->field_text(), "1");
    EXPECT_EQ(c.startframe->field_text(), "1");
    EXPECT_EQ(c.skipframe->field_text(), "1");
    EXPECT_EQ(c.endframe->field_text(), "2");
    EXPECT_EQ(c.preview_frame_scale->size(), QSize(160, 20));
}

// Every parameter of the table has its control, named as the table names it, unless the table
// gives it none: a fresh window holds every default (End Frame shows the placeholder video's last
// frame, which its settings keep as "last"), and a text put into one parameter comes back from
// that parameter alone (one without a control keeps it for the settings files).
TEST_F(ControlsTest, EveryParameterIsBoundToItsControl) {
    // A default-constructed ParameterTexts holds the defaults, so one comparison covers the whole
    // table.
    EXPECT_EQ(settings_texts(c), ParameterTexts{});
    for (const ParameterRow& row : kParameters) {
        SCOPED_TRACE(key_of(row));
        QObject* control = w.findChild<QObject*>(row.control);
        if (row.control_kind == ControlKind::None) {
            EXPECT_EQ(control, nullptr);
        } else {
            ASSERT_NE(control, nullptr);
        }
        // The dialog's entries are children of the window too, in a window of their own.
        if (row.control_kind == ControlKind::DialogEntry) {
            ASSERT_TRUE(control->isWidgetType());
            EXPECT_EQ(static_cast<QWidget*>(control)->window(), w.tracking_dialog);
        }
        // The lookup array is indexed by the row's id. For a row without a control both sides are
        // null.
        EXPECT_EQ(control, c.bound[static_cast<std::size_t>(row.id)]);

        ParameterTexts texts;
        // The text must differ from the default to prove anything: a switch gets the opposite of
        // its default, other kinds get 42.
        texts[row.id] = row.kind == ParameterKind::Switch
                            ? switch_text(std::string(row.default_text) != "1")
                            : "42";
        apply_control_texts(c, texts);
        // Comparing the full set, not just this row, also catches a text that lands in another
        // parameter's control.
        EXPECT_EQ(settings_texts(c), texts);
        // Back to the defaults, so that the next row's comparison sees only its own change.
        apply_control_texts(c, ParameterTexts{});
    }
}

TEST_F(ControlsTest, RebuildRangesFollowTheVideo) {
    // An ordinary video, the shortest length the rebuild accepts, and one with fewer frames than
    // its rate.
    const struct { long long frames, fps; } videos[] = {{300, 30}, {2, 1}, {7, 25}};
    for (const auto& v : videos) {
        // Values typed before a rebuild are lost.
        c.startframe->set_field_text("5");
        c.preview_frame->set_field_text("abc");
        w.state.frames = v.frames;
        w.state.fps = v.fps;
        rerunforendframe(w);
        EXPECT_EQ(c.startframe->minimum(), 1);
        // Start Frame stops one short of the last frame and End Frame begins at 2. With 2 frames,
        // each is left with a single value, 1 and 2.
        EXPECT_EQ(c.startframe->maximum(), v.frames - 1);
        EXPECT_EQ(c.startframe->field_text(), "1");
        EXPECT_EQ(c.skipframe->minimum(), 1);
        // The upper limit is the frame rate, not the length: the 7-frame video at 25 fps allows
        // 25.
        EXPECT_EQ(c.skipframe->maximum(), v.fps);
        EXPECT_EQ(c.skipframe->field_text(), "1");
        EXPECT_EQ(c.endframe->minimum(), 2);
        EXPECT_EQ(c.endframe->maximum(), v.frames);
        EXPECT_EQ(c.endframe->field_text(), QString::number(v.frames));
        EXPECT_EQ(c.preview_frame->minimum(), 1);
        EXPECT_EQ(c.preview_frame->maximum(), v.frames);
        EXPECT_EQ(c.preview_frame->field_text(), "1");
        EXPECT_EQ(c.preview_frame_scale->minimum(), 1);
        EXPECT_EQ(c.preview_frame_scale->maximum(), v.frames);
        EXPECT_EQ(c.preview_frame_scale->value(), 1);
    }
}

TEST_F(ControlsTest, RebuildRefusesFewerThanTwoFramesAndKeepsThePreviousBuild) {
    w.state.frames = 300;
    w.state.fps = 30;
    rerunforendframe(w);
    // A typed value different from the rebuilt default of 300, so that a partial rebuild would
    // show.
    c.endframe->set_field_text("120");
    for (long long frames : {1LL, 0LL, -1LL}) {
        w.state.frames = frames;
        // The refusal has to come before any control changes; the checks below find the ranges of
        // the 300-frame build and the typed 120 intact.
        EXPECT_THROW(rerunforendframe(w), Abandon);
        EXPECT_EQ(c.startframe->maximum(), 299);
        EXPECT_EQ(c.endframe->maximum(), 300);
        EXPECT_EQ(c.endframe->field_text(), "120");
        EXPECT_EQ(c.preview_frame_scale->maximum(), 300);
    }
}

TEST_F(ControlsTest, ArrowsStepWithinTheRange) {
    c.amt_constant->set_field_text("14");
    c.amt_constant->stepBy(1);
    EXPECT_EQ(c.amt_constant->field_text(), "15");
    c.amt_constant->stepBy(1);
    EXPECT_EQ(c.amt_constant->field_text(), "15");
    // Typed text may lie outside the range 1 to 15; a step then brings it back to the nearest end,
    // so 40 stepped down gives 15, not 39.
    c.amt_constant->set_field_text("40");
    c.amt_constant->stepBy(-1);
    EXPECT_EQ(c.amt_constant->field_text(), "15");
    // Text that is no number steps to 1, the lower end of the range.
    c.amt_constant->set_field_text("x");
    c.amt_constant->stepBy(1);
    EXPECT_EQ(c.amt_constant->field_text(), "1");
}

// Spin boxes keep any typed text; only the action that reads it decides.
TEST_F(ControlsTest, FieldsHoldFreeTextUntilAnActionReadsIt) {
    c.global_threshold->setFocus();
    c.global_threshold->set_field_text("");
    QTest::keyClicks(c.global_threshold, "12.5");
    EXPECT_EQ(c.global_threshold->field_text(), "12.5");
    // The slider followed "1" and "12" while they were whole numbers, then stayed.
    EXPECT_EQ(c.global_threshold_scale->value(), 12);
    // The global threshold must be a whole number, so reading 12.5 abandons the action.
    EXPECT_THROW(read_segmentation_parameters(control_texts(c)), Abandon);

    // The threshold has to be readable again, or the read below would throw before showing that
    // the size filter accepts a fraction.
    c.global_threshold->set_field_text("125");
    c.filter_large->set_field_text("12.5");
    EXPECT_EQ(c.filter_large->field_text(), "12.5");
    EXPECT_EQ(read_segmentation_parameters(control_texts(c)).filter_large, 12.5);
}

TEST_F(ControlsTest, SpinBoxAndSliderShareOneValue) {
    c.edge_threshold_2_scale->setValue(77);
    EXPECT_EQ(c.edge_threshold_2->field_text(), "77");
    // A leading space does not stop the text from counting as a whole number.
    c.edge_threshold_2->set_field_text(" 40");
    EXPECT_EQ(c.edge_threshold_2_scale->value(), 40);
    c.edge_threshold_2->set_field_text("999");
    // The slider stops at its maximum of 255, and that clamped value is not written back over the
    // typed 999.
    EXPECT_EQ(c.edge_threshold_2_scale->value(), 255);
    EXPECT_EQ(c.edge_threshold_2->field_text(), "999");
}

TEST_F(ControlsTest, SegmentationTextsReflectTheControls) {
    c.add_amt->setChecked(true);
    c.add_global_threshold->setChecked(false);
    c.agt_constant->set_field_text("9");
    const SegmentationParameters p = read_segmentation_parameters(control_texts(c));
    EXPECT_TRUE(p.use_adaptive_mean);
    EXPECT_FALSE(p.use_global_threshold);
    // The constant is read even though its Adaptive Gaussian box is unticked.
    EXPECT_EQ(p.agt_constant, 9);
    EXPECT_EQ(p.filter_small, 100.0);
}

TEST_F(ControlsTest, TabChangeSetsTheModeAndStartsNoRun) {
    // With a video named, a count of zero shows that the tab change itself starts no run.
    pretend_video_open();
    QSignalSpy runs(&w, &MainWindow::runStarted);
    w.notebook_control->setCurrentIndex(1);
    // The flag runs opposite to the tab index: tab 1 clears it and tab 0, Preview Mode, sets it.
    EXPECT_EQ(w.state.preview_tab, 0);
    w.notebook_control->setCurrentIndex(0);
    EXPECT_EQ(w.state.preview_tab, 1);
    EXPECT_EQ(runs.count(), 0);
}

TEST_F(ControlsTest, ToggleRerunsThePreviewOnlyInPreviewMode) {
    pretend_video_open();
    QSignalSpy runs(&w, &MainWindow::runStarted);
    for (QCheckBox* check :
         {c.add_amt, c.add_agt, c.add_edge, c.add_global_threshold, c.add_scalebar}) {
        // The click aims at the box at the left edge, because the middle of a wide check box can
        // lie beyond its label, where Qt ignores clicks.
        QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
    }
    EXPECT_EQ(runs.count(), 5);
    EXPECT_TRUE(c.add_amt->isChecked());

    w.notebook_control->setCurrentIndex(1);
    QTest::mouseClick(c.add_amt, Qt::LeftButton, {}, QPoint(6, c.add_amt->height() / 2));
    // The second click still unticks the box outside Preview Mode; only the run is left out, so
    // the count stays at 5.
    EXPECT_FALSE(c.add_amt->isChecked());
    EXPECT_EQ(runs.count(), 5);
}

TEST_F(ControlsTest, NoTriggerBeforeAVideoIsOpened) {
    QSignalSpy runs(&w, &MainWindow::runStarted);
    QTest::mouseClick(c.add_amt, Qt::LeftButton, {}, QPoint(6, c.add_amt->height() / 2));
    QTest::mouseClick(c.global_threshold_scale, Qt::LeftButton, {},
                      slider_point(c.global_threshold_scale, 125));
    EXPECT_EQ(runs.count(), 0);
}

// Release and drag on a slider re-run the preview, each with the slider's new value.
TEST_F(ControlsTest, SliderReleaseAndDragTriggerAfterTheValueChanged) {
    pretend_video_open();
    TriggerSlider* slider = c.global_threshold_scale;
    QStringList seen;
    // The field is sampled while the signal is being sent, so a run started ahead of the value
    // change would record the old 125.
    QObject::connect(&w, &MainWindow::runStarted,
                     [&] { seen << c.global_threshold->field_text(); });
    const QPoint handle = slider_point(slider, slider->value());
    QTest::mousePress(slider, Qt::LeftButton, {}, handle);
    // The event names the left button as held, which makes the move a drag.
    QMouseEvent move(QEvent::MouseMove, handle + QPoint(20, 0), slider->mapToGlobal(handle),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, handle + QPoint(20, 0));
    // One run for the drag and one for the release; the press adds none.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_NE(seen[0], "125");
    // The release happens where the drag ended, so the value is unchanged, yet it still starts a
    // run.
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[1], QString::number(slider->value()));
}

TEST_F(ControlsTest, SpinArrowClickStepsOnPressAndRunsOnRelease) {
    pretend_video_open();
    FreeSpinBox* spin = c.amt_constant;
    QStringList seen;
    QObject::connect(&w, &MainWindow::runStarted, [&] { seen << spin->field_text(); });
    // Five pixels in from the right edge and four down from the top, which hits the upper of the
    // two arrows.
    const QPoint up_arrow(spin->width() - 5, 4);
    QTest::mousePress(spin, Qt::LeftButton, {}, up_arrow);
    // The press alone steps the default 3 to 4, and the run waits for the release.
    EXPECT_EQ(spin->field_text(), "4");
    EXPECT_TRUE(seen.isEmpty());
    QTest::mouseRelease(spin, Qt::LeftButton, {}, up_arrow);
    EXPECT_EQ(seen, QStringList({"4"}));

    // A click into the text field runs a preview too.
    QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
    EXPECT_EQ(seen.size(), 2);
}

TEST_F(ControlsTest, KeyboardTypingAndEntriesStartNothing) {
    pretend_video_open();
    QSignalSpy runs(&w, &MainWindow::runStarted);
    c.amt_constant->setFocus();
    // The Up key steps the value just as the arrow does, but starts no run.
    QTest::keyClick(c.amt_constant, Qt::Key_Up);
    EXPECT_EQ(c.amt_constant->field_text(), "4");
    QTest::keyClicks(c.filter_small, "5");
    QTest::keyClicks(c.pixel_size, "1");
    QTest::keyClicks(c.scalebar, "0");
    QTest::keyClicks(c.startframe, "1");
    EXPECT_EQ(runs.count(), 0);
}

TEST_F(ControlsTest, PreviewFrameGesturesTriggerButFrameRangeControlsDoNot) {
    pretend_video_open();
    w.state.frames = 50;
    w.state.fps = 10;
    // The placeholder's range of 1 to 2 would put value 30 far outside the slider. After the
    // rebuild to 1 to 50, a width of 160 puts it at 6 + 29/49 * 148, so x = 93.
    rerunforendframe(w);
    QSignalSpy runs(&w, &MainWindow::runStarted);
    QTest::mouseClick(c.preview_frame_scale, Qt::LeftButton, {},
                      slider_point(c.preview_frame_scale, 30));
    // A press and release without a move between them count as one run.
    EXPECT_EQ(runs.count(), 1);
    QTest::mouseClick(c.preview_frame->findChild<QLineEdit*>(), Qt::LeftButton);
    EXPECT_EQ(runs.count(), 2);

    // Still in Preview Mode: the schedule's controls are read by the next run, never trigger.
    for (FreeSpinBox* spin : {c.startframe, c.skipframe, c.endframe}) {
        QTest::mouseClick(spin->findChild<QLineEdit*>(), Qt::LeftButton);
    }
    EXPECT_EQ(runs.count(), 2);
}

}  // namespace
}  // namespace skelvanto
