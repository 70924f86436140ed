#include "app/actions.h"
#include "app/main_window.h"

namespace skelvanto {

void HelpWindow(MainWindow&) {}
void JokeWindow(MainWindow&) {}
void AboutWindow(MainWindow&) {}

}  // namespace skelvanto
