// Shared main of the processing tests. Text on frames is drawn with Qt's font engine, which needs
// a QGuiApplication; it runs on the offscreen platform, so no display is involved.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "common/processing_threads.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    skelvanto::configure_processing_threads();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
