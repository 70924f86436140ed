#include <QBackingStore>
#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPlainTextEdit>
#include <QRect>
#include <QRegion>
#include <QWindow>
#include <filesystem>

#include "app/actions.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "common/result_file.h"
#include "common/save_folder.h"
#include "common/timestamp.h"

// The small actions of the log pane and the two folder buttons. None of them scrolls the log,
// and none reports a failure: a file that cannot be written simply is not, without a
// confirmation line.
namespace skelvanto {

namespace {

// A file of the log pane: when its name is taken (a second save within the same second), it gets
// "_2", "_3", ... and replaces nothing.
ResultName save_name(const MainWindow& w, const std::string& prefix, const std::string& extension) {
    if (!w.state.sav_dir)
        throw Abandon("no save folder before a video is opened");
    return {*w.state.sav_dir, prefix + timestamp(), extension};
}

bool folder_exists(const std::optional<std::string>& folder) {
    std::error_code ec;
    return folder && std::filesystem::is_directory(std::filesystem::u8path(*folder), ec);
}

void show_folder_if_present(MainWindow& w, const std::optional<std::string>& folder) {
    if (folder_exists(folder))
        w.platform.show_folder(QString::fromStdString(*folder));
}

// Puts the whole main window on screen as it is now, before a capture of the screen.
//
// A window that stood over it until a moment ago (the live results window at the end of a run, a
// menu that just closed) has left a hole: on a desktop without a compositor the window system
// drops the covered pixels and asks for them back with an expose event, which arrives only when
// the event loop runs again, after the capture. A repaint alone does not fill the hole: Qt paints
// what is due and puts on screen only what it painted, leaving out the children that paint
// themselves opaquely (buttons, check boxes, sliders), whose pixels it trusts to be there still.
// And widgets shown since the event loop last ran (the new plot and its toolbar) are painted
// only once their posted polish, layout and update requests have been delivered.
//
// So: deliver those requests, paint everything that is due, then put the whole backing store on
// screen, as the expose will. No input is processed here; it stays queued (or held, during a
// run) until the event loop runs.
void put_window_on_screen(MainWindow& w) {
    if (!w.isVisible())
        return;
    for (const QEvent::Type pending :
         {QEvent::PolishRequest, QEvent::LayoutRequest, QEvent::UpdateLater}) {
        QCoreApplication::sendPostedEvents(nullptr, pending);
    }
    w.repaint();
    QBackingStore* store = w.backingStore();
    if (store && w.windowHandle())
        store->flush(QRegion(w.rect()), w.windowHandle());
}

}  // namespace

const QRect kScreenshotRect(0, 30, 1920, 1000);

std::string screenshot_png(MainWindow& w) {
    put_window_on_screen(w);
    const QImage shot = w.platform.grab_screen(kScreenshotRect);
    // Encoded whole in memory first, so that the file gets either all of it or nothing.
    QByteArray png;
    QBuffer buffer(&png);
    if (shot.isNull() || !buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "PNG"))
        throw Abandon("cannot capture the screenshot");
    return png.toStdString();
}

void log_action_stopped(MainWindow& w, const char* name, const std::string& why) {
    w.append_log(std::string(name) + " stopped: " + why + ".\n");
    w.scroll_log_to_end();
}

void savelog(MainWindow& w) {
    window_action(w, "Save Text", [&] {
        create_save_folder(w.state.sav_dir);
        write_log_file(save_name(w, "Log_", ".txt"), w.log_text().toStdString());
        w.append_log("Log is saved in the save directory\n");
    });
}

void copylog(MainWindow& w) {
    window_action(w, "Copy Text", [&] {
        w.platform.set_clipboard(w.log_text() + "\n");
        w.append_log("Log is copied to clipboard\n");
    });
}

void delLog(MainWindow& w) {
    w.log->clear();
}

void saveScreenshot(MainWindow& w) {
    window_action(w, "Save Screenshot", [&] {
        create_save_folder(w.state.sav_dir);
        // Without a save folder there is nothing to capture for.
        const ResultName name = save_name(w, "Screenshot_", ".png");
        write_file_whole(name, screenshot_png(w), WhenTaken::NextNumber);
        w.append_log("Screenshot is saved in the save directory\n");
    });
}

void OpenVideoDirectory(MainWindow& w) {
    window_action(w, "Video Dir", [&] { show_folder_if_present(w, w.state.vid_dir); });
}

void OpenSaveDirectory(MainWindow& w) {
    window_action(w, "Save Dir", [&] { show_folder_if_present(w, w.state.sav_dir); });
}

}  // namespace skelvanto
