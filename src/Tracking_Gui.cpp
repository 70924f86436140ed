#include <QApplication>
#include <QTimer>

#include "app/actions.h"
#include "app/main_window.h"
#include "app/theme.h"
#include "common/processing_threads.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    skelvanto::configure_processing_threads();
    skelvanto::theme::apply_application_defaults();
    skelvanto::MainWindow window(skelvanto::qt_platform());
    window.show();
    // A video given as the argument (the desktop's "Open With") is opened once the window is up,
    // as one chosen in the open dialog.
    QTimer::singleShot(0, &window, [&window] {
        skelvanto::OpenVideoArgument(window, QCoreApplication::arguments());
    });
    return app.exec();
}
