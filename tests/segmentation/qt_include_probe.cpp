// Never part of a build that succeeds: the test SegmentationBuildsWithoutQt compiles this file
// with the segmentation library's own include paths, compile options and libraries and expects
// the include below to fail, which it does only while nothing of Qt reaches that library.
#include <QImage>
