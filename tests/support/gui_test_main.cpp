// Shared main of the widget tests: a real QApplication on the offscreen platform unless the
// environment names another one (the end-to-end tests run under Xvfb with xcb).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/theme.h"
#include "common/processing_threads.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    skelvanto::configure_processing_threads();
    skelvanto::theme::apply_application_defaults();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
