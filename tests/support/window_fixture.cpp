/*
 * Drives the main window as a user would, for tests that share this fixture: files are opened
 * through queued dialog answers, tracking fields are filled in as text, and a run is judged by the
 * signal the window emits.
 */
#include "support/window_fixture.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "app/actions.h"
#include "app/controls.h"
#include "app/free_spin_box.h"

namespace skelvanto::test {

// Relies on `desktop` being declared before `w`, so that it already exists when the platform is
// built from it.
WindowTest::WindowTest(PlatformMaker make_platform) : w(make_platform(desktop)) {}

void WindowTest::show_window() {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

std::filesystem::path WindowTest::video(const std::string& name, const TestVideoShape& shape,
                                        const FramePainter& paint) {
    return write_test_video(dir / name, shape, paint);
}

void WindowTest::open(const std::filesystem::path& path, OpenBy by) {
    // The answer must be queued before the click or the call that asks for a file.
    desktop->file_answers.push_back(QString::fromStdString(path.string()));
    if (by == OpenBy::Button)
        QTest::mouseClick(w.openFile, Qt::LeftButton);
    else
        AddVideo(w);
}

void WindowTest::tracking_mode() {
    w.notebook_control->setCurrentIndex(1);
}

void WindowTest::tracking(const char* start, const char* skip, const char* end) {
    tracking_mode();
    w.controls.startframe->set_field_text(start);
    w.controls.skipframe->set_field_text(skip);
    w.controls.endframe->set_field_text(end);
}

bool WindowTest::run() {
    // The spy records only what is emitted after it is made, so it must come before RunVideo.
    QSignalSpy finished(&w, &MainWindow::runFinished);
    RunVideo(w);
    // Needs exactly one signal, carrying true, by the time RunVideo returns; no signal at all
    // counts as not completed.
    return finished.count() == 1 && finished[0][0].toBool();
}

}  // namespace skelvanto::test
