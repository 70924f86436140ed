#include "app/help_windows.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/actions.h"
#include "app/jokes.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

struct WindowKind {
    const char* name;
    void (*open)(MainWindow&);
    QAction* MainWindow::*menu;
    const char* title;
    QSize size;
    QPoint full_hd_pos;
};

const WindowKind kHelp{kHelpWindowName, HelpWindow, &MainWindow::menu_help,
                       "Help",          {700, 870}, {610, 105}};
const WindowKind kAbout{kAboutWindowName, AboutWindow, &MainWindow::menu_about,
                        "About",          {500, 225},  {710, 427}};
const WindowKind kJoke{kJokeWindowName,   JokeWindow, &MainWindow::menu_jokes,
                       "Joke of the Day", {450, 150}, {735, 465}};
const WindowKind kAllKinds[] = {kHelp, kAbout, kJoke};

void PrintTo(const WindowKind& kind, std::ostream* os) {
    *os << kind.title;
}

std::string kind_name(const ::testing::TestParamInfo<WindowKind>& info) {
    return info.param.title == std::string("Joke of the Day") ? "Joke" : info.param.title;
}

QPointF centre_of(const QWidget* widget) {
    return QRectF(widget->geometry()).center();
}

class HelpWindowsTest : public test::WindowTest {
  protected:
    QWidget* window(const WindowKind& kind) { return help_menu_window(w, kind.name); }
    qsizetype windows_named(const WindowKind& kind) {
        return w.findChildren<QWidget*>(kind.name, Qt::FindDirectChildrenOnly).size();
    }
    // Where the window belongs on the default 1920 x 1080 screen.
    static QRect centred(const WindowKind& kind) { return {kind.full_hd_pos, kind.size}; }
    template <typename T>
    T* part(QWidget* win, const char* name) {
        T* found = win ? win->findChild<T*>(name) : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

// --- Title, size and place -----------------------------------------------------------------

struct PlacementCase {
    const char* label;
    WindowKind kind;
    QSize screen;
    QRect geometry;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.label;
}

class HelpWindowsPlacementTest : public HelpWindowsTest,
                                 public ::testing::WithParamInterface<PlacementCase> {};

// Half the screen minus half the window, in reals, truncated toward zero: -0.5 becomes 0 and
// -41.5 becomes -41, not -1 and -42.
TEST_P(HelpWindowsPlacementTest, MenuEntryOpensTitledWindowInTheMiddleOfTheScreen) {
    const PlacementCase& c = GetParam();
    desktop->screen = c.screen;
    (w.*c.kind.menu)->trigger();
    QWidget* win = window(c.kind);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), c.kind.title);
    EXPECT_EQ(win->geometry(), c.geometry);
    EXPECT_TRUE(win->isVisible());
    EXPECT_TRUE(win->isWindow());
    EXPECT_EQ(win->parentWidget(), &w);
    EXPECT_EQ(win->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, HelpWindowsPlacementTest,
    ::testing::Values(PlacementCase{"HelpFullHd", kHelp, {1920, 1080}, {610, 105, 700, 870}},
                      PlacementCase{"AboutFullHd", kAbout, {1920, 1080}, {710, 427, 500, 225}},
                      PlacementCase{"JokeFullHd", kJoke, {1920, 1080}, {735, 465, 450, 150}},
                      PlacementCase{"HelpShortScreen", kHelp, {1920, 767}, {610, -51, 700, 870}},
                      PlacementCase{"HelpNarrowShortScreen", kHelp, {699, 767}, {0, -51, 700, 870}},
                      PlacementCase{"JokeOddScreen", kJoke, {1367, 901}, {458, 375, 450, 150}},
                      PlacementCase{"AboutOddScreen", kAbout, {1001, 600}, {250, 187, 500, 225}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.label; });

TEST(CentredOnScreen, TruncatesTowardZeroOnBothSides) {
    EXPECT_EQ(centred_on_screen({1920, 1080}, {500, 225}), QPoint(710, 427));
    EXPECT_EQ(centred_on_screen({101, 101}, {100, 100}), QPoint(0, 0));
    EXPECT_EQ(centred_on_screen({97, 97}, {100, 100}), QPoint(-1, -1));
    EXPECT_EQ(centred_on_screen({0, 0}, {451, 151}), QPoint(-225, -75));
}

// --- One window of each kind ---------------------------------------------------------------

class HelpWindowsKindTest : public HelpWindowsTest,
                            public ::testing::WithParamInterface<WindowKind> {};

TEST_P(HelpWindowsKindTest, OpeningAgainReplacesAMovedAndEnlargedWindow) {
    const WindowKind& kind = GetParam();
    kind.open(w);
    QPointer<QWidget> first = window(kind);
    ASSERT_FALSE(first.isNull());
    first->setGeometry(12, 34, kind.size.width() + 120, kind.size.height() + 60);

    kind.open(w);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(windows_named(kind), 1);
    QWidget* second = window(kind);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->geometry(), centred(kind));
    EXPECT_TRUE(second->isVisible());
}

TEST_P(HelpWindowsKindTest, OpensAgainAfterTheUserClosedIt) {
    const WindowKind& kind = GetParam();
    kind.open(w);
    ASSERT_TRUE(window(kind)->close());

    kind.open(w);
    QPointer<QWidget> reopened = window(kind);
    ASSERT_FALSE(reopened.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_FALSE(reopened.isNull());
    EXPECT_EQ(windows_named(kind), 1);
    EXPECT_TRUE(reopened->isVisible());
    EXPECT_EQ(reopened->geometry(), centred(kind));
}

TEST_P(HelpWindowsKindTest, CanGrowButNotShrinkBelowItsOpeningSize) {
    const WindowKind& kind = GetParam();
    kind.open(w);
    QWidget* win = window(kind);
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->minimumSize(), kind.size);
    win->resize(kind.size.width() / 2, kind.size.height() / 2);
    EXPECT_EQ(win->size(), kind.size);
    win->resize(kind.size + QSize(50, 40));
    EXPECT_EQ(win->size(), kind.size + QSize(50, 40));
}

// Only the joke window's button wears the dark theme; the windows themselves do not.
TEST_P(HelpWindowsKindTest, KeepsTheToolkitColours) {
    const WindowKind& kind = GetParam();
    kind.open(w);
    QWidget* win = window(kind);
    ASSERT_NE(win, nullptr);
    const QPalette standard = QApplication::palette();
    EXPECT_EQ(win->palette().color(QPalette::Window), standard.color(QPalette::Window));
    EXPECT_NE(win->palette().color(QPalette::Window), theme::window_background);
    for (QLabel* label : win->findChildren<QLabel*>()) {
        EXPECT_EQ(label->palette().color(QPalette::WindowText),
                  standard.color(QPalette::WindowText))
            << label->objectName().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, HelpWindowsKindTest, ::testing::ValuesIn(kAllKinds), kind_name);

TEST_F(HelpWindowsTest, KindsAreIndependentAndCloseWithTheMainWindow) {
    auto main = std::make_unique<MainWindow>(test::fake_platform(desktop));
    QPointer<QWidget> opened[3];
    for (int i = 0; i < 3; ++i) {
        kAllKinds[i].open(*main);
        opened[i] = help_menu_window(*main, kAllKinds[i].name);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(opened[i].isNull()) << kAllKinds[i].title;
        EXPECT_TRUE(opened[i] && opened[i]->isVisible()) << kAllKinds[i].title;
    }
    main.reset();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(opened[i].isNull()) << kAllKinds[i].title;
}

// --- Help and About contents ---------------------------------------------------------------

// The instructions, then a section on which objects are found.
TEST_F(HelpWindowsTest, HelpListsTheInstructionLinesEachEndingInANewline) {
    HelpWindow(w);
    auto* body = part<QLabel>(window(kHelp), "body");
    ASSERT_NE(body, nullptr);
    const QString text = body->text();
    ASSERT_TRUE(text.endsWith('\n'));
    const QStringList lines = text.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 41);

    const std::pair<int, const char*> expected[] = {
        {1, "This program is designed to track the 2D position of a microrobot."},
        {2, ""},
        {3, "1. Basic Tracking"},
        {4, "     1.1. Click Open Video and choose the video you want to analyze."},
        {6, "     1.3. Click the Tracking Mode tab in the Controls frame (preview on by default)."},
        {10, "     1.7. Click on Save Text to save the message log."},
        {11, ""},
        {18, "3. Masking"},
        {21, "     3.3. Right-click on the figure to generate the polygon mask from the points."},
        {26, "     4.3. The selected frame is processed automatically; if not, click Run Video."},
        {29,
         "     5.1. After finished with tracking (not preview), 8 files will be saved in Results:"},
        {30, "             - Video with tracking path and scale bar"},
        {36,
         "             - Overview picture: the path on the first frame, three frames, the numbers"},
        {37, "             - Settings file that reproduces the run"},
        {38,
         "     5.2. At any time, press Save Text to save the log, or Screenshot for a picture."},
        {39,
         "     5.3. As a safety feature, the log and a screenshot will be saved when you exit."},
        {40, "6. Objects Found: a dark object on a light background."},
        {41, "     6.1. For a bright object, tick Mask/Crop > Bright object on dark background."},
    };
    for (const auto& [number, line] : expected) {
        EXPECT_EQ(lines[number - 1].toStdString(), line) << "line " << number;
    }
    EXPECT_EQ(lines.count(QString()), 5);
}

// Every button, tab and frame the instructions send the user to is in the window under that name.
TEST_F(HelpWindowsTest, HelpNamesOnlyWhatTheWindowHas) {
    HelpWindow(w);
    auto* body = part<QLabel>(window(kHelp), "body");
    ASSERT_NE(body, nullptr);
    auto has_button = [&](const QString& text) {
        const auto buttons = w.findChildren<QPushButton*>();
        return std::any_of(buttons.begin(), buttons.end(),
                           [&](const QPushButton* b) { return b->text() == text; });
    };
    auto has_tab = [&](const QString& text) {
        for (int i = 0; i < w.notebook_control->count(); ++i) {
            if (w.notebook_control->tabText(i) == text)
                return true;
        }
        return false;
    };
    auto has_frame = [&](const QString& title) {
        const auto frames = w.findChildren<QGroupBox*>();
        return std::any_of(frames.begin(), frames.end(),
                           [&](const QGroupBox* f) { return f->title() == title; });
    };
    enum class Kind { Button, Tab, Frame };
    struct Name {
        const char* in_help;
        const char* widget;
        Kind kind;
    };
    const Name names[] = {
        {"Click Open Video", "Open Video", Kind::Button},
        {"click Run Video", "Run Video", Kind::Button},
        {"Click on Save Text", "Save Text", Kind::Button},
        {"or Screenshot", "Screenshot", Kind::Button},
        {"Click on Crop Video", "Crop Video", Kind::Button},
        {"Click on Save Crop", "Save Crop", Kind::Button},
        {"Click on Draw Mask", "Draw Mask", Kind::Button},
        {"the Tracking Mode tab", "Tracking Mode", Kind::Tab},
        {"the Preview Mode tab", "Preview Mode", Kind::Tab},
        {"in the Controls frame", "Controls", Kind::Frame},
        {"in the Parameters frame", "Parameters", Kind::Frame},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.widget);
        EXPECT_TRUE(body->text().contains(n.in_help));
        const QString widget = n.widget;
        EXPECT_TRUE(n.kind == Kind::Button ? has_button(widget)
                    : n.kind == Kind::Tab  ? has_tab(widget)
                                           : has_frame(widget));
    }
}

// The files the instructions promise are those a tracking run writes: as many, one line each.
TEST_F(HelpWindowsTest, HelpListsEveryFileATrackingRunWrites) {
    open(video("clip.avi", {.frames = 12}));
    tracking("1", "1", "12");
    ASSERT_TRUE(run());
    ASSERT_TRUE(w.state.sav_dir);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(*w.state.sav_dir))
        files += e.is_regular_file();

    HelpWindow(w);
    auto* body = part<QLabel>(window(kHelp), "body");
    ASSERT_NE(body, nullptr);
    const QStringList lines = body->text().split('\n');
    const QString promise = QString(", %1 files will be saved").arg(files);
    EXPECT_EQ(lines.filter(promise).size(), 1) << files << " files";
    EXPECT_EQ(lines.filter(QRegularExpression("^ {13}- ")).size(), files);
}

struct TextWindowCase {
    WindowKind kind;
    const char* heading;
};

void PrintTo(const TextWindowCase& c, std::ostream* os) {
    *os << c.kind.title;
}

class HelpWindowsTextTest : public HelpWindowsTest,
                            public ::testing::WithParamInterface<TextWindowCase> {};

// A heading in Arial 20 above a body in Arial 12, both centred across the window, body lines
// aligned left.
TEST_P(HelpWindowsTextTest, HeadingAboveBodyCentredAcrossTheWindow) {
    const TextWindowCase& c = GetParam();
    c.kind.open(w);
    QWidget* win = window(c.kind);
    auto* heading = part<QLabel>(win, "heading");
    auto* body = part<QLabel>(win, "body");
    ASSERT_TRUE(heading && body);

    EXPECT_EQ(heading->text(), c.heading);
    EXPECT_EQ(heading->font().family(), "Arial");
    EXPECT_EQ(heading->font().pointSize(), 20);
    EXPECT_EQ(body->font().family(), "Arial");
    EXPECT_EQ(body->font().pointSize(), 12);
    EXPECT_TRUE(body->alignment() & Qt::AlignLeft);

    EXPECT_EQ(heading->y(), 0);
    EXPECT_LE(heading->geometry().bottom(), body->y());
    EXPECT_LT(body->y() - heading->geometry().bottom(), 5);
    EXPECT_NEAR(centre_of(heading).x(), c.kind.size.width() / 2.0, 1.0);
    EXPECT_NEAR(centre_of(body).x(), c.kind.size.width() / 2.0, 1.0);
    // The trailing newline of the heading leaves an empty line below the word.
    EXPECT_GE(heading->height(), 2 * QFontMetrics(heading->font()).lineSpacing() - 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, HelpWindowsTextTest,
                         ::testing::Values(TextWindowCase{kHelp, "Instructions\n"},
                                           TextWindowCase{kAbout, "About\n"}),
                         [](const ::testing::TestParamInfo<TextWindowCase>& info) {
                             return std::string(info.param.kind.title);
                         });

TEST_F(HelpWindowsTest, HelpBodyIsNotWrapped) {
    HelpWindow(w);
    auto* body = part<QLabel>(window(kHelp), "body");
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->wordWrap());
    const QFontMetrics metrics(body->font());
    EXPECT_GE(body->width(), metrics.horizontalAdvance(
                                 "     5.3. As a safety feature, the log and a screenshot will be "
                                 "saved when you exit."));
}

// Every line of the instructions shows at the window's opening size: none is cut off at the
// bottom or the right.
TEST_F(HelpWindowsTest, HelpBodyFitsTheWindowAtItsOpeningSize) {
    HelpWindow(w);
    QWidget* win = window(kHelp);
    auto* body = part<QLabel>(win, "body");
    ASSERT_NE(body, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(win->size(), kHelp.size);
    EXPECT_GE(body->height(), body->sizeHint().height());
    EXPECT_LE(body->geometry().bottom(), win->height() - 1)
        << "hint " << body->sizeHint().height() << " at " << body->y();
    EXPECT_LE(body->geometry().right(), win->width() - 1);
}

TEST_F(HelpWindowsTest, AboutNamesVersionAndCreditsInAParagraphWrappedAt400Pixels) {
    AboutWindow(w);
    auto* body = part<QLabel>(window(kAbout), "body");
    ASSERT_NE(body, nullptr);
    const QString text = body->text();
    ASSERT_TRUE(text.startsWith("Skelvanto v1.0.1\n\n")) << text.toStdString();
    const QString paragraph = text.mid(QString("Skelvanto v1.0.1\n\n").size());
    EXPECT_FALSE(paragraph.contains('\n'));
    const QString last = " Any versions without a version number are outdated.";
    ASSERT_TRUE(paragraph.endsWith(last)) << paragraph.toStdString();
    const QString credit = paragraph.chopped(last.size());
    EXPECT_GT(credit.size(), 20);
    EXPECT_TRUE(credit.endsWith('.'));
    EXPECT_FALSE(credit.startsWith(' '));

    EXPECT_TRUE(body->wordWrap());
    EXPECT_LE(body->width(), 400);
    const QFontMetrics metrics(body->font());
    ASSERT_GT(metrics.horizontalAdvance(paragraph), 400);
    // Title, empty line and at least two lines of the wrapped paragraph.
    EXPECT_GE(body->height(), 4 * metrics.lineSpacing());
    EXPECT_LE(body->heightForWidth(body->width()), body->height());
}

// --- The joke window -----------------------------------------------------------------------

TEST_F(HelpWindowsTest, JokeLabelAndButtonSitAtTheirFractionsOfTheWindow) {
    JokeWindow(w);
    QWidget* win = window(kJoke);
    auto* label = part<QLabel>(win, "joke");
    auto* button = part<QPushButton>(win, "another_joke");
    ASSERT_TRUE(label && button);

    const std::string joke = label->text().toStdString();
    EXPECT_NE(std::find(all_jokes().begin(), all_jokes().end(), joke), all_jokes().end()) << joke;
    EXPECT_EQ(label->font().family(), "Arial");
    EXPECT_EQ(label->font().pointSize(), 12);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_LE(label->width(), 350);
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
    EXPECT_LE(label->heightForWidth(label->width()), label->height());

    EXPECT_EQ(button->text(), "Another Joke?");
    EXPECT_EQ(button->font().family(), "Arial");
    EXPECT_EQ(button->font().pointSize(), 9);
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor("white"));
    EXPECT_EQ(button->palette().color(QPalette::Button), QColor("#263D42"));

    for (const QSize size : {QSize(450, 150), QSize(600, 300)}) {
        win->resize(size);
        QCoreApplication::processEvents();
        ASSERT_EQ(win->size(), size);
        EXPECT_NEAR(centre_of(label).x(), 0.50 * size.width(), 1.0) << size.width();
        EXPECT_NEAR(centre_of(label).y(), 0.35 * size.height(), 1.0) << size.height();
        EXPECT_NEAR(centre_of(button).x(), 0.50 * size.width(), 1.0) << size.width();
        EXPECT_NEAR(centre_of(button).y(), 0.85 * size.height(), 1.0) << size.height();
    }
}

TEST_F(HelpWindowsTest, AnotherJokeReplacesTheWindowInTheMiddleOfTheScreen) {
    JokeWindow(w);
    for (int click = 1; click <= 2; ++click) {
        QPointer<QWidget> old = window(kJoke);
        ASSERT_FALSE(old.isNull());
        old->setGeometry(20, 30, 700, 400);
        QCoreApplication::processEvents();
        auto* button = part<QPushButton>(old, "another_joke");
        ASSERT_NE(button, nullptr);

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); })) << "click " << click;

        EXPECT_EQ(windows_named(kJoke), 1);
        QWidget* fresh = window(kJoke);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(fresh->geometry(), centred(kJoke)) << "click " << click;
        EXPECT_TRUE(fresh->isVisible());
        auto* label = part<QLabel>(fresh, "joke");
        ASSERT_NE(label, nullptr);
        const std::string joke = label->text().toStdString();
        EXPECT_NE(std::find(all_jokes().begin(), all_jokes().end(), joke), all_jokes().end());
    }
}

TEST(Jokes, AtLeastThirtyDistinctShortJokes) {
    const auto& jokes = all_jokes();
    const std::set<std::string> distinct(jokes.begin(), jokes.end());
    EXPECT_EQ(distinct.size(), jokes.size());
    EXPECT_GE(distinct.size(), 30u);
    for (const std::string& joke : jokes) {
        EXPECT_FALSE(joke.empty());
        EXPECT_LE(joke.size(), 160u) << joke;
        EXPECT_EQ(joke.find('\n'), std::string::npos) << joke;
    }
}

TEST(Jokes, RandomJokeComesFromTheCollectionAndVaries) {
    const auto& jokes = all_jokes();
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string joke = random_joke();
        EXPECT_NE(std::find(jokes.begin(), jokes.end(), joke), jokes.end()) << joke;
        seen.insert(joke);
    }
    EXPECT_GT(seen.size(), 10u);
}

}  // namespace
}  // namespace skelvanto
