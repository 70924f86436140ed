/*
 * Fills a Platform with small functions that call Qt; they capture nothing and look up the screen
 * or clipboard anew at each call.
 */
#include "app/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QUrl>

namespace skelvanto {

Platform qt_platform() {
    Platform p;
    p.open_file = [](QWidget* parent, const QString& title, const QString& start_dir,
                     const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, start_dir, filter);
    };
    p.save_file = [](QWidget* parent, const QString& title, const QString& start_dir,
                     const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start_dir, filter);
    };
    p.ask_ok_cancel = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                        parent);
        box.setDefaultButton(QMessageBox::Ok);
        // Escape or closing the box counts as Cancel, so dismissing the question never returns
        // true.
        box.setEscapeButton(QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok;
    };
    p.grab_screen = [](const QRect& rect) {
        QScreen* screen = QGuiApplication::primaryScreen();
        // A missing screen gives a null image, just as a failed grab does, so callers have one
        // case to test.
        if (!screen)
            return QImage();
        // Window id 0 means the whole screen, so the rectangle is in screen coordinates, not those
        // of a widget.
        return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
    };
    p.set_clipboard = [](const QString& text) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    p.show_folder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    p.screen_size = []() {
        QScreen* screen = QGuiApplication::primaryScreen();
        // Without a screen a fixed size is returned, so callers still get a non-empty one.
        return screen ? screen->size() : QSize(1920, 1080);
    };
    return p;
}

}  // namespace skelvanto
