#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

// The dark theme of the main window. Secondary windows keep the toolkit's default colours.
namespace skelvanto::theme {

inline const QColor window_background{"#262626"};
inline const QColor pane_background{"#1f1f1f"};
inline const QColor button_background{"#263D42"};
inline const QColor log_background{"#373737"};
inline const QColor text_colour{"white"};
inline const QColor indicator_colour{"black"};

// "Arial 9": through fontconfig, Arial resolves to Liberation Sans where Arial itself is missing.
QFont default_font();

// Makes the default font the application's, and Fusion (the nearest to a plain, flat theme) the
// style that the theme's settings derive from.
void apply_application_defaults();

// Notebook, tab and tab-page settings of the theme the main window makes current.
QString yummy_style_sheet();

// Colours for the widget kinds of the main window.
void style_button(QWidget* button);
void style_label(QWidget* label);
void style_check_button(QWidget* check);

// Width in pixels of a widget that is `chars` characters wide in the default font.
int char_width(int chars);

}  // namespace skelvanto::theme
