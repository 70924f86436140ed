#pragma once

#include <functional>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace skelvanto {

// Every place where the program talks to the desktop rather than to its own widgets. Production
// fills it with Qt's calls (qt_platform); tests put in functions that record calls and return
// chosen answers. Nothing else in the program is replaced for tests.
struct Platform {
    // A file-open dialog; returns the chosen path, or an empty string when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start_dir,
                          const QString& filter)>
        open_file;
    // A file-save dialog; returns the chosen path, or an empty string when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& start_dir,
                          const QString& filter)>
        save_file;
    // A modal OK/Cancel question box with OK as the default button; true for OK.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> ask_ok_cancel;
    // A rectangle of the primary screen; a null image when the capture fails.
    std::function<QImage(const QRect& rect)> grab_screen;
    // Replaces the clipboard's text.
    std::function<void(const QString& text)> set_clipboard;
    // Asks the desktop to show a folder in its file manager, without waiting for it.
    std::function<void(const QString& folder)> show_folder;
    // Size of the primary screen in pixels.
    std::function<QSize()> screen_size;
};

Platform qt_platform();

}  // namespace skelvanto
