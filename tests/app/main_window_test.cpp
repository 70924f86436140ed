/*
 * Checks the main window as a user meets it: layout in pixels, colours, menus and shortcuts, the
 * log pane, the exit question, clicks on buttons, and settings files. The fixture shows the window
 * before each test, because geometry, key presses and grabs need a visible one. Dialogs are
 * replaced by `desktop`: a test queues the path or sets the answer first, then triggers the
 * action, and afterwards reads the log, the controls and `w.state`. The settings tests also open a
 * small generated video, since End Frame, crop and mask are judged against its length and frame
 * size.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "parameters/settings_file.h"
#include "support/not_files.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

class MainWindowTest : public test::WindowTest {
  protected:
    void SetUp() override { show_window(); }
    // Takes a position in the central area and reads the colour from a picture of the whole
    // window. The mapping adds the menu bar's height: area point (100, 100) is window point (100,
    // 120).
    QColor pixel_at(const QPoint& area_pos) {
        const QImage image = w.grab().toImage();
        return image.pixelColor(w.centralWidget()->mapTo(&w, area_pos));
    }
};

TEST_F(MainWindowTest, StartsWithTitleWelcomeLineAndPreviewTab) {
    EXPECT_EQ(w.windowTitle(), "Skelvanto v1.0.1");
    EXPECT_EQ(w.log_text(), kWelcomeLine);
    EXPECT_TRUE(w.log_text().startsWith("Welcome! To start, click \"Open Video\""));
    EXPECT_EQ(w.notebook_control->currentIndex(), 0);
    EXPECT_EQ(w.notebook_control->tabText(0), "Preview Mode");
    EXPECT_EQ(w.notebook_control->tabText(1), "Tracking Mode");
    EXPECT_EQ(w.state.preview_tab, 1);
    EXPECT_EQ(w.state.frames, 2);
    EXPECT_EQ(w.state.fps, 1);
    EXPECT_TRUE(w.state.filename.empty());
    EXPECT_FALSE(w.state.vid_dir.has_value());
    EXPECT_FALSE(w.state.width_stored.has_value());
}

// The 1920 x 980 area lies below the menu bar; the panes sit at fixed places inside it.
TEST_F(MainWindowTest, PanesAtTheirPixelPositions) {
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.centralWidget()->size(), QSize(1920, 980));
    EXPECT_EQ(w.menuBar()->height(), 20);
    EXPECT_EQ(w.centralWidget()->y(), 20);
    // The lower panes fill the width exactly, 260 + 410 + 600 + 650 = 1920. They end at y = 590 +
    // 400 = 990, ten pixels below the 980-pixel area, so their last rows are cut off at the
    // minimum window size.
    EXPECT_EQ(w.canvas_image->geometry(), QRect(0, 0, 1920, 590));
    EXPECT_EQ(w.frame_control->geometry(), QRect(0, 590, 260, 400));
    EXPECT_EQ(w.frame_parameters->geometry(), QRect(260, 590, 410, 400));
    EXPECT_EQ(w.frame_log->geometry(), QRect(670, 590, 600, 400));
    EXPECT_EQ(w.canvas_figure->geometry(), QRect(1270, 590, 650, 400));
    EXPECT_EQ(w.frame_control->title(), "Controls");
    EXPECT_EQ(w.frame_parameters->title(), "Parameters");
    EXPECT_EQ(w.frame_log->title(), "Message Log and Notes (you can type and select text)");
    EXPECT_EQ(w.log->size(), QSize(580, 370));
    EXPECT_EQ(w.ys->height(), 370);
    // The scroll bar touches the log's right edge, with no gap between them.
    EXPECT_EQ(w.ys->x(), w.log->x() + 580);
}

TEST_F(MainWindowTest, LogButtonsStandRightAlignedOnTheTopEdge) {
    QPushButton* buttons[] = {w.save_log_button, w.copy_log_button, w.del_log_button,
                              w.save_ss_button};
    const char* texts[] = {"Save Text", "Copy Text", "Del Text", "Screenshot"};
    const int inner_x = w.frame_log->contentsRect().x();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(buttons[i]->text(), texts[i]);
        // QRect::right() is the last pixel inside the rectangle, so adding 1 gives the true edge.
        // Counted from the frame's inner left side the edges fall at 598, 525, 452 and 379, from
        // "Save Text" leftwards to "Screenshot".
        EXPECT_EQ(buttons[i]->geometry().right() + 1 - inner_x, 598 - 73 * i) << texts[i];
        EXPECT_EQ(buttons[i]->y(), w.frame_log->contentsRect().y() - 15);
    }
}

// What the user sees: dark panes on the darker window background, also after enlarging.
TEST_F(MainWindowTest, EnlargingKeepsPanesAndShowsWindowBackground) {
    w.resize(2200, 1200);
    // Lets the resize and the repaint go through the event loop before geometry and pixels are
    // read.
    QTest::qWait(10);
    EXPECT_EQ(w.canvas_image->geometry(), QRect(0, 0, 1920, 590));
    EXPECT_EQ(w.canvas_figure->geometry(), QRect(1270, 590, 650, 400));
    EXPECT_EQ(pixel_at({100, 100}), QColor("#1f1f1f"));
    EXPECT_EQ(pixel_at({1500, 700}), QColor("#1f1f1f"));
    // Both remaining points lie outside the panes: x = 2100 is right of 1920, and y = 1100 is
    // below 990.
    EXPECT_EQ(pixel_at({2100, 300}), QColor("#262626"));
    EXPECT_EQ(pixel_at({100, 1100}), QColor("#262626"));
}

TEST_F(MainWindowTest, CannotShrinkBelowTheMinimum) {
    w.resize(800, 600);
    // The minimum height of 1000 is the 20-pixel menu bar plus the 980-pixel area.
    EXPECT_EQ(w.size(), QSize(1920, 1000));
    EXPECT_EQ(w.centralWidget()->size(), QSize(1920, 980));
}

TEST_F(MainWindowTest, MenusHoldEveryEntryWithShortcuts) {
    const struct {
        QAction* action;
        const char* text;
        const char* shortcut;
    } entries[] = {
        {w.menu_open_video, "Open Video", "Ctrl+O"},
        {w.menu_run_video, "Run Video", "Ctrl+R"},
        {w.menu_save_screenshot, "Save Screenshot", "Ctrl+Shift+S"},
        {w.menu_load_settings, "Load Settings...", ""},
        {w.menu_save_settings, "Save Settings...", ""},
        {w.menu_field_log, "Field Log...", ""},
        {w.menu_exit, "Exit", "Ctrl+Q"},
        {w.menu_draw_mask, "Draw Mask", ""},
        {w.menu_crop_video, "Crop Video", ""},
        {w.menu_save_crop_video, "Save Crop Video", ""},
        {w.controls.bright_object, "Bright object on dark background", ""},
        {w.menu_tracking, "Tracking...", ""},
        {w.menu_help, "Help", "F1"},
        {w.menu_jokes, "Jokes", ""},
        {w.menu_about, "About", ""},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(e.action->text(), e.text);
        EXPECT_EQ(e.action->shortcut().toString(), e.shortcut) << e.text;
    }
    QStringList titles;
    for (QAction* a : w.menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"File", "Mask/Crop", "Help"}));
    // An action's parent widget is the menu it belongs to, which gives access to the menu's
    // entries in order. Separators count as entries: indexes 3 and 7 split the nine into groups of
    // three, three and one.
    const auto file_actions = w.menu_exit->parentWidget()->actions();
    ASSERT_EQ(file_actions.size(), 9);
    EXPECT_TRUE(file_actions[3]->isSeparator());
    EXPECT_EQ(file_actions[6], w.menu_field_log);
    EXPECT_TRUE(file_actions[7]->isSeparator());
    const auto region_actions = w.menu_draw_mask->parentWidget()->actions();
    ASSERT_EQ(region_actions.size(), 6);
    EXPECT_TRUE(region_actions[3]->isSeparator());
    EXPECT_EQ(region_actions[4], w.controls.bright_object);
    EXPECT_EQ(region_actions[5], w.menu_tracking);
}

TEST_F(MainWindowTest, AppendLogAddsAtTheEndWhereverTheCursorIs) {
    QTextCursor cursor = w.log->textCursor();
    // Puts the note between "Welco" and "me!" and leaves the cursor there, so an append that wrote
    // at the cursor would land in the middle of the welcome line.
    cursor.setPosition(5);
    cursor.insertText("NOTE");
    w.log->setTextCursor(cursor);
    w.append_log("line one\n");
    w.append_log("two");
    const QString text = w.log_text();
    EXPECT_TRUE(text.startsWith("WelcoNOTEme!"));
    // append_log adds no line end of its own: "two" stays unterminated, and "line one" starts a
    // new line only because the welcome text ends with one.
    EXPECT_TRUE(text.endsWith("\".\nline one\ntwo"));
}

TEST_F(MainWindowTest, AppendLogDoesNotScroll) {
    for (int i = 0; i < 100; ++i)
        w.append_log(QString("line %1\n").arg(i));
    EXPECT_EQ(w.log->verticalScrollBar()->value(), 0);
    // `ys` is the bar the user sees, separate from the log's own vertical scroll bar. Both are
    // checked, since they must keep the same range and value.
    EXPECT_GT(w.ys->maximum(), 0);
    w.scroll_log_to_end();
    EXPECT_EQ(w.log->verticalScrollBar()->value(), w.log->verticalScrollBar()->maximum());
    EXPECT_EQ(w.ys->value(), w.ys->maximum());
}

TEST_F(MainWindowTest, TabShortcutsChangeTheModeLikeAClick) {
    QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w.notebook_control->currentIndex(), 1);
    // preview_tab is 1 in Preview Mode and 0 in Tracking Mode, the reverse of the tab index.
    EXPECT_EQ(w.state.preview_tab, 0);
    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(w.notebook_control->currentIndex(), 0);
    EXPECT_EQ(w.state.preview_tab, 1);
}

TEST_F(MainWindowTest, ClosingAsksAndCancelKeepsTheWindow) {
    desktop->exit_answer = false;
    w.close();
    EXPECT_EQ(desktop->questions_asked, 1);
    EXPECT_EQ(desktop->question_title, "Exit Program");
    EXPECT_EQ(desktop->question_text, "Do you want to quit? (log will be saved to a txt file)");
    EXPECT_TRUE(w.isVisible());

    // The menu's Exit takes the same path as closing the window, so it asks again and the count
    // reaches 2.
    w.menu_exit->trigger();
    EXPECT_EQ(desktop->questions_asked, 2);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowTest, ClosingWithOkEndsTheWindow) {
    desktop->exit_answer = true;
    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    // One question for the whole exit: the close that follows the OK must not ask a second time.
    EXPECT_EQ(desktop->questions_asked, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, RunVideoWithoutAVideoDoesNothing) {
    // runStarted is the sign that a run began; the button and the menu entry must both stay
    // silent.
    QSignalSpy runs(&w, &MainWindow::runStarted);
    w.RunVideo_button->click();
    w.menu_run_video->trigger();
    EXPECT_EQ(runs.count(), 0);
    EXPECT_EQ(w.log_text(), kWelcomeLine);
    EXPECT_EQ(w.canvas_image->item_count(), 0);
}

// The part of `widget` that its ancestors leave showing, in the widget's own coordinates.
QRect visible_rect(const QWidget* widget) {
    QRect r = widget->rect();
    for (const QWidget* a = widget->parentWidget(); a; a = a->parentWidget()) {
        // mapFrom gives the ancestor's origin as the widget sees it. For a 50x30 widget at (10,
        // 20) in a 40x40 parent that is (-10, -20), so the parent covers x up to 29 and y up to
        // 19, and 30x20 pixels remain visible. The walk ends at the window, the last ancestor that
        // can clip.
        r &= QRect(widget->mapFrom(a, QPoint(0, 0)), a->size());
        if (a->isWindow())
            break;
    }
    return r;
}

// Notes the first widget a mouse press is delivered to: the one Qt found under the pointer.
class PressReceiver : public QObject {
  public:
    QWidget* widget = nullptr;

  protected:
    // Installed on the application, so it sees the events of every object in the GUI thread. The
    // QWindow gets the press before any widget does; the cast then yields null and the search goes
    // on. A press that a widget passes up to its parent is not recorded, because `widget` is
    // already set. Returning false lets every event continue to its target.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && !widget)
            widget = qobject_cast<QWidget*>(watched);
        return false;
    }
};

// A click anywhere on a button reaches that button, also near its edges, where the padded cell
// of a neighbour in the grid must not lie over it. The clicks go in through the window, so Qt
// picks the receiver under the pointer as it does for the user's clicks.
TEST_F(MainWindowTest, EveryButtonTakesClicksOverItsWholeArea) {
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        // Buttons on the hidden tab page cannot be clicked and are left out.
        if (b->isVisible())
            buttons.push_back(b);
    }
    ASSERT_GE(buttons.size(), 15u);  // 11 push buttons, 5 check buttons
    // Together with the count above, this keeps the loop from passing on a list that misses the
    // buttons it is meant for.
    ASSERT_NE(std::find(buttons.begin(), buttons.end(), w.controls.DrawCrop_button), buttons.end());

    PressReceiver receiver;
    qApp->installEventFilter(&receiver);
    QWindow* window = w.windowHandle();
    for (QAbstractButton* b : buttons) {
        const QRect r = visible_rect(b);
        // The test points lie one pixel inside each edge; with 3 pixels the two opposite points
        // and the centre are still distinct.
        ASSERT_GE(r.width(), 3) << b->objectName().toStdString();
        ASSERT_GE(r.height(), 3) << b->objectName().toStdString();
        const int mid_x = r.center().x(), mid_y = r.center().y();
        const struct {
            QPoint at;
            const char* where;
        } points[] = {
            {r.center(), "centre"},
            {{r.left() + 1, mid_y}, "left edge"},
            {{r.right() - 1, mid_y}, "right edge"},
            {{mid_x, r.top() + 1}, "top edge"},
            {{mid_x, r.bottom() - 1}, "bottom edge"},
        };
        for (const auto& p : points) {
            // The filter keeps only the first press it sees, so it must be cleared before each
            // click.
            receiver.widget = nullptr;
            // The point goes from button to screen to window coordinates because the click is sent
            // to the QWindow. Sending it to the button directly would skip Qt's own search for the
            // widget under the pointer.
            QTest::mouseClick(window, Qt::LeftButton, {},
                              window->mapFromGlobal(b->mapToGlobal(p.at)));
            EXPECT_EQ(receiver.widget, b)
                << b->objectName().toStdString() << " at its " << p.where << ", taken by "
                << (receiver.widget ? receiver.widget->metaObject()->className() : "nothing") << " "
                << (receiver.widget ? receiver.widget->objectName().toStdString() : "");
        }
    }
    qApp->removeEventFilter(&receiver);
}

// End Frame left where opening the video put it is saved as "last", so that the file tracks
// videos of any length whole; one the user typed is saved as typed. A tracking run's own settings
// file says the same, while the run itself reads the control's number. "last" loaded shows the
// video's last frame.
TEST_F(MainWindowTest, EndFrameIsSavedAsLastUntilTyped) {
    open(video("clip.avi", {.width = 64, .height = 48, .frames = 6, .fps = 10}));
    // The cases run in this order on one window, each starting from the field the previous one
    // left. A typed 6 equals the video's length and is therefore saved as "last", just like the
    // untouched field; only a different number, here 5, is kept.
    const struct {
        const char* typed;  // nullptr: as opening left it
        const char* saved;
        long long last_tracked;
    } cases[] = {{nullptr, "last", 6}, {"5", "5", 5}, {"6", "last", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        tracking_mode();
        if (c.typed)
            w.controls.endframe->set_field_text(c.typed);
        // Named after the expected text, so the first and third cases both write last.toml, which
        // is loaded again at the end.
        const fs::path file = dir / (std::string(c.saved) + ".toml");
        desktop->save_answers.push_back(QString::fromStdString(file.string()));
        w.menu_save_settings->trigger();
        EXPECT_EQ(read_settings_file(file.string())[Param::EndFrame], c.saved);
        ASSERT_TRUE(run());
        EXPECT_EQ(read_settings_file(w.last_results->settings_path)[Param::EndFrame], c.saved);
        // The run works with the number even where its settings file says "last": frames are
        // counted from 1, so the final one of six is 6.
        EXPECT_EQ(w.last_run->processed_frames.back(), c.last_tracked);
    }
    desktop->file_answers.push_back(QString::fromStdString((dir / "last.toml").string()));
    w.menu_load_settings->trigger();
    EXPECT_EQ(w.controls.endframe->field_text(), "6");
}

// The controls, crop and mask go into a settings file and come back from it exactly; a file
// the program cannot take changes nothing and says why; regions the open video's frame cannot
// hold are left as they were, each with its line.
TEST_F(MainWindowTest, SettingsFilesSaveAndLoadTheControls) {
    open(video("clip.avi", {.width = 64, .height = 48, .frames = 6, .fps = 10}));
    Controls& c = w.controls;
    // "4,8" and "+140" would change if they were converted to numbers and back. They show that the
    // texts are stored exactly as typed.
    c.pixel_size->setText("4,8");
    c.global_threshold->set_field_text("+140");
    c.add_edge->setChecked(true);
    c.endframe->set_field_text("5");
    // The mask is kept twice, as points and as a flat x, y list, and both must hold the same
    // corners. They are set directly here, without the editor, and all lie inside the 64x48 frame.
    w.state.polypts_np = {{2, 3}, {60, 4}, {30, 40}};
    w.state.polypts = {2, 3, 60, 4, 30, 40};
    w.state.x1_crop_np = 1;
    w.state.y1_crop_np = 2;
    w.state.x2_crop_np = 60;
    w.state.y2_crop_np = 45;
    const ParameterTexts saved = control_texts(c);
    const fs::path file = dir / "lab.toml";
    // The answer has no extension; the file is expected under lab.toml, so saving adds it.
    desktop->save_answers.push_back(QString::fromStdString((dir / "lab").string()));
    w.menu_save_settings->trigger();
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(
        w.log_text().endsWith(QString::fromStdString("Settings saved in " + file.string() + "\n")));

    // Everything changed, then loaded back.
    apply_control_texts(c, ParameterTexts{});
    w.state.polypts_np.clear();
    w.state.polypts.clear();
    // Clearing one coordinate is enough to leave the crop incomplete, so the load has to bring it
    // back.
    w.state.x2_crop_np.reset();
    desktop->file_answers.push_back(QString::fromStdString(file.string()));
    w.menu_load_settings->trigger();
    EXPECT_EQ(control_texts(c)[Param::GlobalThreshold], "+140");
    EXPECT_EQ(control_texts(c)[Param::UseEdges], "1");
    EXPECT_EQ(control_texts(c)[Param::PixelSize], "4,8");
    EXPECT_EQ(control_texts(c)[Param::EndFrame], "5");
    EXPECT_EQ(control_texts(c), saved);
    EXPECT_EQ(w.state.polypts_np, (std::vector<cv::Point>{{2, 3}, {60, 4}, {30, 40}}));
    EXPECT_EQ(w.state.polypts, (std::vector<int>{2, 3, 60, 4, 30, 40}));
    EXPECT_EQ(w.state.x2_crop_np, 60);
    EXPECT_EQ(w.state.y2_crop_np, 45);
    // The preview it runs then stops at the Pixel Size this test chose.
    EXPECT_TRUE(w.log_text().contains(
        QString::fromStdString("\nSettings loaded from " + file.string() + "\n")));

    const struct {
        const char* name;
        std::string toml;
        std::string line;  // the log's new last line
    } cases[] = {
        {"unknown key", "[segmentation]\nglobal_treshold = 99\n",
         "Settings not loaded: {file} line 2: unknown key \"segmentation.global_treshold\""},
        {"crop beyond the frame", "[regions]\ncrop = [0, 0, 65, 40]\n",
         "Crop not applied: it reaches beyond the video's 64x48 frame."},
        {"mask beyond the frame", "[regions]\nmask = [[1, 1], [10, 90], [5, 5]]\n",
         "Mask not applied: its corner (10, 90) lies beyond the video's frame."},
    };
    for (const auto& k : cases) {
        const fs::path bad = dir / "bad.toml";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // it is loaded. Each case overwrites the file of the one before.
        std::ofstream(bad) << k.toml;
        desktop->file_answers.push_back(QString::fromStdString(bad.string()));
        w.menu_load_settings->trigger();
        std::string line = k.line;
        if (const auto at = line.find("{file}"); at != std::string::npos)
            line.replace(at, 6, bad.string());
        EXPECT_TRUE(w.log_text().contains(QString::fromStdString(line + "\n")))
            << k.name << ": " << w.log_text().right(300).toStdString();
        // Nothing of a refused file and no refused region is applied.
        EXPECT_EQ(control_texts(c)[Param::GlobalThreshold], "+140") << k.name;
        EXPECT_EQ(w.state.x2_crop_np, 60) << k.name;
        EXPECT_EQ(w.state.polypts_np.size(), 3u) << k.name;
    }
}

// Load Settings reads only a regular file (a symlink to one is one) of at most 64 MB: a folder, a
// FIFO, a device or a huge file is refused at once with its reason, and changes nothing.
TEST_F(MainWindowTest, LoadSettingsReadsOnlyRegularFiles) {
    open(video("clip.avi", {.width = 64, .height = 48, .frames = 6, .fps = 10}));
    // Differs from the 140 in the file, so the control shows whether the file was applied.
    w.controls.global_threshold->set_field_text("120");
    int n = 0;
    for (const test::PathKind& kind : test::path_kinds()) {
        SCOPED_TRACE(kind.name);
        // The counter gives each kind a path of its own, so nothing left by an earlier kind is in
        // the way.
        const fs::path given = kind.make(dir / ("settings" + std::to_string(++n) + ".toml"),
                                         "[segmentation]\nglobal_threshold = 140\n");
        desktop->file_answers.push_back(QString::fromStdString(given.string()));
        w.menu_load_settings->trigger();
        // An empty reason marks a kind that must load. The 120 set above is not restored inside
        // the loop, so the kinds that load have to come after the refused ones in path_kinds().
        if (kind.reason.empty()) {
            EXPECT_EQ(control_texts(w.controls)[Param::GlobalThreshold], "140");
            EXPECT_TRUE(w.log_text().contains(
                QString::fromStdString("Settings loaded from " + given.string() + "\n")));
            continue;
        }
        EXPECT_TRUE(w.log_text().endsWith(
            QString::fromStdString("Settings not loaded: " + given.string() + kind.reason + "\n")))
            << w.log_text().right(300).toStdString();
        EXPECT_EQ(control_texts(w.controls)[Param::GlobalThreshold], "120");
    }
}

}  // namespace
}  // namespace skelvanto
