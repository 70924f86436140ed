#include "app/help_windows.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <climits>
#include <cmath>

#include "app/actions.h"
#include "app/jokes.h"
#include "app/main_window.h"
#include "app/theme.h"

namespace skelvanto {

namespace {

constexpr QSize kHelpSize{700, 870};
constexpr QSize kAboutSize{500, 225};
constexpr QSize kJokeSize{450, 150};
constexpr int kAboutWrap = 400;
constexpr int kJokeWrap = 350;

QFont arial(int points) {
    QFont font("Arial");
    font.setPointSize(points);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The window keeps its size and fonts, so the text stays within the lines that fit its height.
QString help_text() {
    static const char* const lines[] = {
        "This program is designed to track the 2D position of a microrobot.",
        "",
        "1. Basic Tracking",
        "     1.1. Click Open Video and choose the video you want to analyze.",
        "     1.2. Check all parameters and change as needed.",
        "     1.3. Click the Tracking Mode tab in the Controls frame (preview on by default).",
        "     1.4. Click Run Video to begin image processing.",
        "     1.5. Relevant information will be displayed in the message log.",
        "     1.6. The results will be saved automatically (see 5. Saving Data).",
        "     1.7. Click on Save Text to save the message log.",
        "",
        "2. Cropping Video",
        "     2.1. Click on Crop Video in the Parameters frame.",
        "     2.2. Left-click on the figure to choose top-left point for cropping.",
        "     2.3. Right-click on the figure to choose bottom-right point.",
        "     2.4. Click on Save Crop to save the cropped video without tracking.",
        "",
        "3. Masking",
        "     3.1. Click on Draw Mask in the Parameters frame (after cropping: a crop clears it).",
        "     3.2. Left-click on the figure to choose polygon points for the mask.",
        "     3.3. Right-click on the figure to generate the polygon mask from the points.",
        "",
        "4. Preview Mode",
        "     4.1. Click the Preview Mode tab in the Controls frame.",
        "     4.2. Use the slider to choose the frame to preview.",
        "     4.3. The selected frame is processed automatically; if not, click Run Video.",
        "",
        "5. Saving Data",
        "     5.1. After finished with tracking (not preview), 8 files will be saved in Results:",
        "             - Video with tracking path and scale bar",
        "             - Excel file with tracking data",
        "             - PDF containing the velocity per second plot",
        "             - PDF containing the motion analysis (MSD, speeds, path)",
        "             - Text file with the log from the GUI",
        "             - Screenshot of the GUI",
        "             - Overview picture: the path on the first frame, three frames, the numbers",
        "             - Settings file that reproduces the run",
        "     5.2. At any time, press Save Text to save the log, or Screenshot for a picture.",
        "     5.3. As a safety feature, the log and a screenshot will be saved when you exit.",
        "6. Objects Found: a dark object on a light background.",
        "     6.1. For a bright object, tick Mask/Crop > Bright object on dark background.",
    };
    QString text;
    for (const char* line : lines)
        text += QString::fromUtf8(line) + '\n';
    return text;
}

QString about_text() {
    return QString::fromUtf8(kProgramTitle) +
           "\n\nSkelvanto was written by the Skelvanto team for microrobotics laboratories. Any "
           "versions without a version number are outdated.";
}

QLabel* make_label(const QString& name, const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Wraps the label's text at `wrap` pixels: the label is as wide as its longest line, at most
// `wrap`, and as high as the wrapped lines.
void wrap_at(QLabel* label, int wrap, Qt::Alignment lines) {
    label->setWordWrap(true);
    label->setAlignment(lines | Qt::AlignTop);
    const QRect needed = QFontMetrics(label->font())
                             .boundingRect(QRect(0, 0, wrap, INT_MAX / 4),
                                           int(lines) | Qt::TextWordWrap, label->text());
    label->setFixedSize(needed.size());
}

// Closes the open window of that kind, makes the new one and puts it in the middle of the screen
// with its size as its minimum.
template <typename Window>
Window* replace_window(MainWindow& w, const char* name, const QString& title, QSize size) {
    if (QWidget* old = help_menu_window(w, name)) {
        old->hide();
        delete old;
    }
    auto* win = new Window(&w, Qt::Window);
    win->setAttribute(Qt::WA_DeleteOnClose);
    win->setObjectName(name);
    win->setWindowTitle(title);
    win->setGeometry(QRect(centred_on_screen(w.platform.screen_size(), size), size));
    win->setMinimumSize(size);
    return win;
}

// Two labels stacked from the top, each centred across the window.
void stack_from_top(QWidget* win, QLabel* heading, QLabel* body) {
    auto* layout = new QVBoxLayout(win);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    layout->addWidget(body, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

void present(QWidget* win) {
    win->show();
    win->activateWindow();
}

// The joke window keeps its label and button at fixed fractions of its size.
class JokeWin : public QWidget {
  public:
    JokeWin(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

    void set_content(QLabel* label, QPushButton* button) {
        label_ = label;
        button_ = button;
        place();
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

  private:
    void centre_at(QWidget* child, double rel_x, double rel_y) {
        const int cx = int(std::floor(rel_x * width() + 0.5));
        const int cy = int(std::floor(rel_y * height() + 0.5));
        child->move(cx - child->width() / 2, cy - child->height() / 2);
    }
    void place() {
        if (label_)
            centre_at(label_, 0.5, 0.35);
        if (button_)
            centre_at(button_, 0.5, 0.85);
    }

    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

}  // namespace

QWidget* help_menu_window(MainWindow& w, const char* name) {
    return w.findChild<QWidget*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
}

QPoint centred_on_screen(QSize screen, QSize window) {
    // static_cast truncates toward zero, also for negative positions.
    return {static_cast<int>(screen.width() / 2.0 - window.width() / 2.0),
            static_cast<int>(screen.height() / 2.0 - window.height() / 2.0)};
}

void HelpWindow(MainWindow& w) {
    auto* win = replace_window<QWidget>(w, kHelpWindowName, "Help", kHelpSize);
    QLabel* heading = make_label("heading", "Instructions\n", arial(20), win);
    QLabel* body = make_label("body", help_text(), arial(12), win);
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack_from_top(win, heading, body);
    present(win);
}

void AboutWindow(MainWindow& w) {
    auto* win = replace_window<QWidget>(w, kAboutWindowName, "About", kAboutSize);
    QLabel* heading = make_label("heading", "About\n", arial(20), win);
    QLabel* body = make_label("body", about_text(), arial(12), win);
    wrap_at(body, kAboutWrap, Qt::AlignLeft);
    stack_from_top(win, heading, body);
    present(win);
}

void JokeWindow(MainWindow& w) {
    auto* win = replace_window<JokeWin>(w, kJokeWindowName, "Joke of the Day", kJokeSize);
    QLabel* label = make_label("joke", QString::fromStdString(random_joke()), arial(12), win);
    wrap_at(label, kJokeWrap, Qt::AlignHCenter);

    auto* button = new QPushButton("Another Joke?", win);
    button->setObjectName("another_joke");
    button->setFont(theme::default_font());
    theme::style_button(button);
    button->adjustSize();
    // Queued: the new window replaces this one, button included, once the click has been handled.
    QObject::connect(
        button, &QPushButton::clicked, button, [&w] { JokeWindow(w); }, Qt::QueuedConnection);

    win->set_content(label, button);
    present(win);
}

}  // namespace skelvanto
