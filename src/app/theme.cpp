/*
 * Sets the look of the application: one font and style for all of it, a style sheet for the
 * notebook, and palettes for single widgets. The style functions go through set_colours, and
 * char_width measures in default_font, so its widths fit a widget only while that widget keeps the
 * font set by apply_application_defaults.
 */
#include "app/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace skelvanto::theme {

QFont default_font() {
    QFont font("Arial");
    font.setPointSize(9);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void apply_application_defaults() {
    // create returns null when the style is not available; the current style then stays.
    if (QStyle* fusion = QStyleFactory::create("Fusion"))
        QApplication::setStyle(fusion);
    QApplication::setFont(default_font());
}

// The selectors go by object name, so renaming a widget such as notebook_control drops its colours
// without an error.
QString yummy_style_sheet() {
    return QStringLiteral(
        "QTabWidget#notebook_control::pane {"
        "  background: #1f1f1f; border: 0px;"
        "  padding: 5px 2px 5px 2px; }"
        "QTabWidget#notebook_control::tab-bar { left: 2px; }"
        "QTabWidget#notebook_control > QTabBar::tab {"
        "  background: #263D42; color: white;"
        "  padding: 4px 8px 4px 8px;"
        "  margin: 5px 0px 0px 0px; }"
        "QTabWidget#notebook_control > QTabBar::tab:selected {"
        "  background: #1f1f1f;"
        "  margin: 3px -2px 0px -2px; }"
        "QTabWidget#notebook_control > QTabBar::tab:first:selected { margin-left: 0px; }"
        "QTabWidget#notebook_control > QWidget { background: #1f1f1f; }"
        "QWidget#frame_preview_mode, QWidget#frame_tracking_mode { background: #1f1f1f; }");
}

namespace {

void set_colours(QWidget* widget, const QColor& text, const QColor& background) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::Window, background);
    pal.setColor(QPalette::Button, background);
    widget->setPalette(pal);
    // Without this a plain widget or label does not paint its Window colour, and its parent shows
    // through.
    widget->setAutoFillBackground(true);
}

}  // namespace

void style_button(QWidget* button) {
    set_colours(button, text_colour, button_background);
}

void style_label(QWidget* label) {
    set_colours(label, text_colour, pane_background);
}

void style_check_button(QWidget* check) {
    set_colours(check, text_colour, pane_background);
    // Read back after set_colours, so the roles set there survive the second setPalette.
    QPalette pal = check->palette();
    // The indicator's box is drawn in Base, its tick in Text.
    pal.setColor(QPalette::Base, indicator_colour);
    pal.setColor(QPalette::Text, text_colour);
    check->setPalette(pal);
}

int char_width(int chars) {
    QFontMetrics metrics(default_font());
    return metrics.horizontalAdvance(QString(chars, QChar('0')));
}

}  // namespace skelvanto::theme
