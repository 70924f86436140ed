// Never part of a build that succeeds: the test TrackingBuildsWithoutWidgets compiles this file
// with the tracking library's own include paths, compile options and libraries and expects the
// include below to fail, which it does only while nothing of Qt Widgets reaches that library.
#include <QWidget>
