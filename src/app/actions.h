#pragma once

// One function per user action. Menu entries, buttons and tests all go through these.
#include <QStringList>
#include <string>
#include <utility>

#include "common/abandon.h"

namespace skelvanto {

class MainWindow;

// Says in the log, scrolled into view, that the action `name` stopped and why.
void log_action_stopped(MainWindow& w, const char* name, const std::string& why);

// Runs the body of the user action `name` (see run_action): a failure that is not an Abandon is
// said in the log, and nothing is thrown out of it.
template <typename F>
bool window_action(MainWindow& w, const char* name, F&& body) {
    return run_action(std::forward<F>(body),
                      [&w, name](const std::string& why) { log_action_stopped(w, name, why); });
}

// Opening a video.
void AddVideo(MainWindow& w);
// Opening the video that the program's arguments (QCoreApplication::arguments(), the program
// first) name after the program, as AddVideo opens one chosen in its dialog; nothing without one.
void OpenVideoArgument(MainWindow& w, const QStringList& arguments);
// A preview or tracking run in the current mode.
void RunVideo(MainWindow& w);

// Message log pane and folders.
void savelog(MainWindow& w);
void copylog(MainWindow& w);
void delLog(MainWindow& w);
void saveScreenshot(MainWindow& w);
void OpenVideoDirectory(MainWindow& w);
void OpenSaveDirectory(MainWindow& w);

// The screen rectangle of the screenshots (left 0, top 30, 1920 x 1000), encoded as a PNG file's
// bytes. Throws Abandon when the capture or the encoding fails.
std::string screenshot_png(MainWindow& w);

// Settings files: the controls' texts, crop and mask, read from and written to a TOML file.
void LoadSettings(MainWindow& w);
void SaveSettings(MainWindow& w);
// A field log (CSV) chosen in the open dialog, for the next tracking run: its clock is found by
// matching the robot's heading with the logged direction.
void LoadFieldLog(MainWindow& w);

// Region tools.
void OpenMaskCanvas(MainWindow& w);
void OpenCropCanvas(MainWindow& w);
void SaveCropVideo(MainWindow& w);

// Shows the dialog of the tracking settings, raised above the window, keeping what its entries
// hold.
void TrackingSettings(MainWindow& w);

// Help menu windows.
void HelpWindow(MainWindow& w);
void JokeWindow(MainWindow& w);
void AboutWindow(MainWindow& w);

}  // namespace skelvanto
