/*
 * Drives the log, screenshot, folder and exit actions of a main window and checks three results:
 * the files on disk, the text of the log, and what the fixture's `desktop` recorded. Most tests
 * first call pretend_video_opened(), because the actions take their folders from `w.state` and do
 * nothing while those are unset. An action writes its file first and appends its confirmation to
 * the log afterwards, so a file or clipboard text holds the log as it was before its own
 * confirmation. After a failed save the log must be unchanged.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/actions.h"
#include "app/main_window.h"
#include "support/fixed_clock.h"
#include "support/small_disk.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives an empty list for a missing folder, where directory_iterator would throw, so a test can
// ask for the files before anything has created the folder. Directory order is unspecified; the
// sort is what lets tests address files by index.
std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder))
        return out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class LogActionsTest : public test::WindowTest {
  protected:
    // Only a path: nothing creates this folder up front. pretend_video_opened() copies it into the
    // state, so a test that wants another folder must assign `results` before that call.
    fs::path results = dir / "Results";

    // As if a video in `dir` had been opened, without running a preview.
    void pretend_video_opened() {
        w.state.filename = (dir / "clip.avi").string();
        w.state.vid_dir = dir.path().string();
        w.state.sav_dir = results.string();
    }
};

// Nothing is saved, shown or logged before a video gives the program its folders.
TEST_F(LogActionsTest, FolderActionsDoNothingBeforeAVideo) {
    for (QPushButton* b : {w.save_log_button, w.save_ss_button, w.open_vid_dir, w.open_sav_dir}) {
        b->click();
    }
    w.menu_save_screenshot->trigger();
    EXPECT_EQ(w.log_text(), kWelcomeLine);
    EXPECT_TRUE(desktop->grabs.empty());
    EXPECT_TRUE(desktop->shown_folders.isEmpty());
}

TEST_F(LogActionsTest, SaveTextWritesTheLogWithTwoExtraNewlinesThenConfirms) {
    pretend_video_opened();
    w.save_log_button->click();
    const auto files = files_in(results);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // 23 characters are 4 for "Log_", 15 for the time stamp and 4 for ".txt". The length check
    // therefore also rules out a "_2" suffix.
    EXPECT_TRUE(name.starts_with("Log_") && name.ends_with(".txt") && name.size() == 23) << name;
    EXPECT_EQ(read_file(files[0]), kWelcomeLine.toStdString() + "\n\n");
    EXPECT_EQ(w.log_text(), kWelcomeLine + "Log is saved in the save directory\n");
}

// Two saves in one second: the second takes the name with "_2" and replaces nothing; the later
// file holds the first confirmation. The same for screenshots.
TEST_F(LogActionsTest, SecondSaveInTheSameSecondTakesTheNextName) {
    // Must stay alive across all four saves, so that they get the same stamp and their names
    // collide.
    test::FixedClock clock;
    const std::string stamp = test::FixedClock::kStamp;
    pretend_video_opened();
    savelog(w);
    savelog(w);
    saveScreenshot(w);
    saveScreenshot(w);
    const auto files = files_in(results);
    ASSERT_EQ(files.size(), 4u);
    // The indexes rely on byte order: "L" sorts before "S", and "." before "_", so the plain name
    // comes ahead of the one with "_2".
    EXPECT_EQ(files[0].filename(), "Log_" + stamp + ".txt");
    EXPECT_EQ(files[1].filename(), "Log_" + stamp + "_2.txt");
    EXPECT_EQ(files[2].filename(), "Screenshot_" + stamp + ".png");
    EXPECT_EQ(files[3].filename(), "Screenshot_" + stamp + "_2.png");
    EXPECT_EQ(read_file(files[0]), kWelcomeLine.toStdString() + "\n\n");
    // Three line ends: one closes the first confirmation, two are added by the save itself.
    EXPECT_EQ(read_file(files[1]),
              kWelcomeLine.toStdString() + "Log is saved in the save directory\n\n\n");
    for (const auto& shot : {files[2], files[3]})
        EXPECT_EQ(QImage(QString::fromStdString(shot.string())).size(), QSize(1920, 1000));
}

// On a full disk neither save leaves a file, under its name or a temporary one, and neither
// confirms.
TEST_F(LogActionsTest, SavesOnAFullDiskLeaveNothing) {
    test::SmallDisk disk(1 << 20);
    SKELVANTO_REQUIRE_MOUNTED(disk);
    // Moves the save folder onto the small disk; this has to precede pretend_video_opened(), which
    // copies the path into the state.
    results = disk / "Results";
    pretend_video_opened();
    // Made while the disk still has room, so that the saves below fail on writing the file and not
    // on making the folder.
    fs::create_directory(results);
    disk.fill(0);
    savelog(w);
    saveScreenshot(w);
    EXPECT_TRUE(files_in(results).empty());
    EXPECT_EQ(w.log_text(), kWelcomeLine);
}

TEST_F(LogActionsTest, DelTextThenSaveTextWritesTwoLineEnds) {
    pretend_video_opened();
    w.del_log_button->click();
    EXPECT_EQ(w.log_text(), "");
    savelog(w);
    const auto files = files_in(results);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files[0]), "\n\n");
    EXPECT_EQ(w.log_text(), "Log is saved in the save directory\n");
}

TEST_F(LogActionsTest, CopyTextPutsTheLogAndANewlineOnTheClipboard) {
    w.copy_log_button->click();
    ASSERT_EQ(desktop->clipboard_texts.size(), 1);
    // The clipboard text ends at the welcome line: the copy is taken before the confirmation is
    // appended.
    EXPECT_EQ(desktop->clipboard_texts[0], kWelcomeLine + "\n");
    EXPECT_EQ(w.log_text(), kWelcomeLine + "Log is copied to clipboard\n");
}

TEST_F(LogActionsTest, ScreenshotCapturesTheFixedRectangleBeforeConfirming) {
    pretend_video_opened();
    w.save_ss_button->click();
    ASSERT_EQ(desktop->grabs.size(), 1u);
    EXPECT_EQ(desktop->grabs[0], QRect(0, 30, 1920, 1000));
    const auto files = files_in(results);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Screenshot_"));
    EXPECT_EQ(QImage(QString::fromStdString(files[0].string())).size(), QSize(1920, 1000));
    EXPECT_TRUE(w.log_text().endsWith("Screenshot is saved in the save directory\n"));
}

TEST_F(LogActionsTest, FailedCaptureOrFileWritesNothingAndConfirmsNothing) {
    pretend_video_opened();
    // A null QImage stands for a failed screen capture.
    w.platform.grab_screen = [](const QRect&) { return QImage(); };
    saveScreenshot(w);
    EXPECT_TRUE(files_in(results).empty());
    // A save folder whose parent is missing cannot be made.
    w.state.sav_dir = (dir / "missing" / "Results").string();
    savelog(w);
    // Covers both failures at once, since neither the screenshot nor the log save may have added a
    // line.
    EXPECT_EQ(w.log_text(), kWelcomeLine);
}

TEST_F(LogActionsTest, SaveDirNeverCreatesTheFolder) {
    pretend_video_opened();
    w.open_sav_dir->click();
    EXPECT_TRUE(desktop->shown_folders.isEmpty());
    EXPECT_FALSE(fs::exists(results));
    w.open_vid_dir->click();
    ASSERT_EQ(desktop->shown_folders.size(), 1);
    EXPECT_EQ(desktop->shown_folders[0].toStdString(), dir.path().string());
    // With the folder now on disk the same button does show it, which brings the count from 1 to
    // 2.
    fs::create_directory(results);
    w.open_sav_dir->click();
    EXPECT_EQ(desktop->shown_folders.size(), 2);
}

TEST_F(LogActionsTest, ExitWithOkSavesLogAndScreenshotWhenAVideoIsOpen) {
    pretend_video_opened();
    desktop->exit_answer = true;
    w.menu_exit->trigger();
    const auto files = files_in(results);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].filename().string().starts_with("Log_"));
    EXPECT_TRUE(files[1].filename().string().starts_with("Screenshot_"));
}

TEST_F(LogActionsTest, ExitWithOkWithoutAVideoWritesNothing) {
    desktop->exit_answer = true;
    w.menu_exit->trigger();
    EXPECT_TRUE(desktop->grabs.empty());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(LogActionsTest, ExitWithCancelWritesNothing) {
    pretend_video_opened();
    // Without this the window would not be visible in the first place, and the last check could
    // not tell a cancelled exit from a completed one.
    w.show();
    desktop->exit_answer = false;
    w.menu_exit->trigger();
    EXPECT_FALSE(fs::exists(results));
    EXPECT_TRUE(w.isVisible());
}

// A long log: the confirmation is appended below the visible lines and the view stays put.
TEST_F(LogActionsTest, ConfirmationsDoNotScroll) {
    w.show();
    for (int i = 0; i < 200; ++i)
        w.append_log(QString("line %1\n").arg(i));
    // The 200 lines overflow the view, so a scroll to the new confirmation would move the bar away
    // from 0.
    copylog(w);
    EXPECT_EQ(w.log->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace skelvanto
