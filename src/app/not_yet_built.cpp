#include "app/actions.h"

// Menu entries and buttons whose actions are not built yet. They exist so that every entry of
// the window is in place; each does nothing until its action lands.
namespace skelvanto {

void OpenMaskCanvas(MainWindow&) {}
void OpenCropCanvas(MainWindow&) {}
void SaveCropVideo(MainWindow&) {}

}  // namespace skelvanto
