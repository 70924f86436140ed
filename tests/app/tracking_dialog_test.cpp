#include "app/tracking_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <string>

#include <opencv2/imgproc.hpp>

#include "app/canvas.h"
#include "app/control_mark.h"
#include "app/controls.h"
#include "app/gui_run_host.h"
#include "app/main_window.h"
#include "parameters/settings_file.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

class TrackingDialogTest : public test::WindowTest {
  protected:
    void SetUp() override { show_window(); }

    // Opens the dialog as the user does, through the menu entry.
    TrackingDialog* open_dialog() {
        w.menu_tracking->trigger();
        return w.tracking_dialog;
    }

    static void type(QLineEdit* entry, const QString& text) {
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, text);
    }
};

// The menu entry shows the dialog with an entry per tracking setting, each labelled with its
// unit, holding its default and hinting at what it sets; the window stays usable beside it, and
// Close hides it without touching what the entries hold.
TEST_F(TrackingDialogTest, MenuEntryOpensTheDialogAndCloseHidesIt) {
    ASSERT_TRUE(w.tracking_dialog);
    EXPECT_FALSE(w.tracking_dialog->isVisible());
    TrackingDialog* dialog = open_dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Tracking");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const struct {
        Param p;
        QLineEdit* entry;
        const char* label;
        const char* text;
    } entries[] = {
        {Param::MaxObjects, w.controls.max_objects, "Objects to track", "1"},
        {Param::MaxSpeed, w.controls.max_speed, "Fastest robot [μm/s]", "100"},
        {Param::MaxGapFrames, w.controls.max_gap_frames, "Frames a robot may vanish", "5"},
    };
    for (const auto& e : entries) {
        const ParameterRow& row = parameter(e.p);
        SCOPED_TRACE(row.control);
        ASSERT_TRUE(e.entry);
        EXPECT_EQ(dialog->entry(e.p), e.entry);
        EXPECT_EQ(e.entry->objectName(), row.control);
        EXPECT_TRUE(e.entry->isVisible());
        EXPECT_EQ(e.entry->text(), e.text);
        EXPECT_EQ(e.entry->toolTip(), QString::fromUtf8(row.help));
        auto* label = dialog->findChild<QLabel*>(QString(row.control) + "_label");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), QString::fromUtf8(e.label));
        EXPECT_EQ(label->buddy(), e.entry);
    }
    EXPECT_EQ(dialog->entry(Param::PixelSize), nullptr);

    type(w.controls.max_objects, "3");
    QTest::mouseClick(dialog->close_button, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    open_dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(w.controls.max_objects->text(), "3");
}

// What is typed in the dialog goes into a saved settings file and is what a run reads; loading
// the file puts it back into the entries, also while the dialog is closed.
TEST_F(TrackingDialogTest, SettingsFilesAndRunsCarryTheEntries) {
    open_dialog();
    Controls& c = w.controls;
    type(c.max_objects, "all");
    type(c.max_speed, "250.5");
    type(c.max_gap_frames, "12");

    const RunParameters read = run_input(w).parameters;
    EXPECT_EQ(read.text(Param::MaxObjects), "all");
    EXPECT_EQ(read.whole(Param::MaxObjects), 0);
    EXPECT_EQ(read.real(Param::MaxSpeed), 250.5);
    EXPECT_EQ(read.whole(Param::MaxGapFrames), 12);

    const fs::path file = dir / "robots.toml";
    desktop->save_answers.push_back(QString::fromStdString(file.string()));
    w.menu_save_settings->trigger();
    ASSERT_TRUE(fs::exists(file));
    const RunSettings saved = read_settings_file(file.string());
    EXPECT_EQ(saved[Param::MaxObjects], "all");
    EXPECT_EQ(saved[Param::MaxSpeed], "250.5");
    EXPECT_EQ(saved[Param::MaxGapFrames], "12");

    QTest::mouseClick(w.tracking_dialog->close_button, Qt::LeftButton);
    apply_control_texts(c, ParameterTexts{});
    EXPECT_EQ(c.max_objects->text(), "1");
    EXPECT_EQ(c.max_speed->text(), "100");
    EXPECT_EQ(c.max_gap_frames->text(), "5");

    desktop->file_answers.push_back(QString::fromStdString(file.string()));
    w.menu_load_settings->trigger();
    EXPECT_EQ(c.max_objects->text(), "all");
    EXPECT_EQ(c.max_speed->text(), "250.5");
    EXPECT_EQ(c.max_gap_frames->text(), "12");
    EXPECT_FALSE(w.tracking_dialog->isVisible());
}

// A tracking run refused because of a tracking setting opens the dialog with that entry
// outlined; the tooltip says what the entry needs until its text gives it, then the entry's hint
// comes back. A run refused for anything else leaves the dialog closed.
TEST_F(TrackingDialogTest, RefusedSettingOpensTheDialogMarked) {
    open(video("clip.avi", {.width = 64, .height = 48, .frames = 6, .fps = 10}));
    Controls& c = w.controls;
    const struct {
        const char* name;
        const char *objects, *speed, *gap, *magnification;
        QLineEdit* entry;  // nullptr: not about the dialog
        QString needs, still_bad, good;
    } cases[] = {
        {"unreadable count", "two", "100", "5", "10", c.max_objects, "a whole number", "2.5",
         "all"},
        {"negative count", "-2", "100", "5", "10", c.max_objects,
         "a whole number of 1 or more, or \"all\"", "-1", "0"},
        {"speed of zero", "2", "0", "5", "10", c.max_speed, "a number above 0", "1e999", "0.5"},
        {"unreadable speed", "2", "fast", "5", "10", c.max_speed, "a number with a decimal point",
         "1,5", "-1"},
        {"negative gap", "all", "100", "-1", "10", c.max_gap_frames,
         "a whole number from 0 to 1000000", "1000001", "0"},
        {"other value", "2", "100", "5", "0", nullptr, "", "", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        w.tracking_dialog->hide();
        apply_control_texts(c, ParameterTexts{});
        tracking("1", "1", "6");
        c.max_objects->setText(k.objects);
        c.max_speed->setText(k.speed);
        c.max_gap_frames->setText(k.gap);
        c.magnification->setText(k.magnification);
        const QString own_tooltip = k.entry ? k.entry->toolTip() : QString();

        EXPECT_FALSE(run());
        EXPECT_EQ(w.tracking_dialog->isVisible(), k.entry != nullptr);
        for (QLineEdit* entry : {c.max_objects, c.max_speed, c.max_gap_frames}) {
            EXPECT_EQ(control_mark(entry) != nullptr, entry == k.entry)
                << entry->objectName().toStdString();
        }
        if (!k.entry)
            continue;
        QWidget* mark = control_mark(k.entry);
        ASSERT_TRUE(mark);
        EXPECT_TRUE(mark->isVisibleTo(k.entry));
        EXPECT_EQ(k.entry->toolTip(), k.needs);
        k.entry->setText(k.still_bad);
        EXPECT_TRUE(control_mark(k.entry));
        k.entry->setText(k.good);
        EXPECT_FALSE(control_mark(k.entry));
        EXPECT_EQ(k.entry->toolTip(), own_tooltip);
    }
    // With every text as a run takes it, it runs.
    apply_control_texts(c, ParameterTexts{});
    tracking("1", "1", "6");
    c.max_objects->setText("all");
    EXPECT_TRUE(run());
    EXPECT_FALSE(w.tracking_dialog->isVisible());
}

// The dialog's check box switches the background subtraction: the preview runs again at once
// and shows the background column, and a tracking run then takes the preview's estimate
// instead of reading the video for it again.
TEST_F(TrackingDialogTest, BackgroundSwitchPreviewsAtOnceAndRunsWithThePreviewsEstimate) {
    open(video("ramp.avi", {.width = 160, .height = 120, .frames = 8, .fps = 10, .fourcc = "FFV1"},
               [](cv::Mat& frame, int i) {
                   for (int x = 0; x < frame.cols; ++x)
                       frame.col(x).setTo(cv::Scalar::all(240 - x));
                   cv::circle(frame, {30 + 10 * i, 60}, 8, cv::Scalar::all(20), cv::FILLED);
               }));
    TrackingDialog* dialog = open_dialog();
    QCheckBox* check = w.controls.subtract_background;
    ASSERT_TRUE(check);
    EXPECT_EQ(check->window(), dialog);
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(w.canvas_image->image(0).size(), QSize(1573, 590));

    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(control_texts(w.controls)[Param::BackgroundSubtract], "1");
    ASSERT_EQ(w.canvas_image->item_count(), 1);
    EXPECT_EQ(w.canvas_image->image(0).size(), QSize(1920, 576));
    EXPECT_TRUE(w.log_text().contains("Background subtracted: the per-pixel median of 8 frames"));
    EXPECT_EQ(w.backgrounds.estimates(), 1);

    tracking("1", "1", "8");
    EXPECT_TRUE(run());
    EXPECT_EQ(w.backgrounds.estimates(), 1);
    EXPECT_EQ(w.last_run->failed_total, 0);
    EXPECT_EQ(w.last_run->pts.back(), cv::Point(100, 60));
}

}  // namespace
}  // namespace skelvanto
