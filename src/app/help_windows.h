#pragma once

#include <QPoint>
#include <QSize>

class QWidget;

namespace skelvanto {

class MainWindow;

// The windows of the "Help" menu are top-level children of the main window, found by these object
// names; at most one of each kind is open. Inside them: the labels "heading" and "body" (Help and
// About), the label "joke" and the button "another_joke" (Joke).
inline constexpr const char* kHelpWindowName = "HelpWin";
inline constexpr const char* kAboutWindowName = "AboutWin";
inline constexpr const char* kJokeWindowName = "JokeWin";

// The open window of that name, or nullptr.
QWidget* help_menu_window(MainWindow& w, const char* name);

// Top-left corner that puts a window of `window` pixels in the middle of a `screen`: half the
// screen minus half the window, in reals, truncated toward zero (negative on a small screen).
QPoint centred_on_screen(QSize screen, QSize window);

}  // namespace skelvanto
