#include <QApplication>

#include "app/main_window.h"
#include "app/theme.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    skelvanto::theme::apply_application_defaults();
    skelvanto::MainWindow window(skelvanto::qt_platform());
    window.show();
    return app.exec();
}
