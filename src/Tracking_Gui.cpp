#include <QApplication>

#include "app/main_window.h"
#include "app/theme.h"
#include "common/processing_threads.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    skelvanto::configure_processing_threads();
    skelvanto::theme::apply_application_defaults();
    skelvanto::MainWindow window(skelvanto::qt_platform());
    window.show();
    return app.exec();
}
