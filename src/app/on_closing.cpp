/*
 * Asks before quitting and, on OK, saves the log and a screenshot while the window is still open.
 */
#include "app/actions.h"
#include "app/main_window.h"

namespace skelvanto {

void on_closing(MainWindow& w) {
    if (!w.platform.ask_ok_cancel(&w, "Exit Program",
                                  "Do you want to quit? (log will be saved to a txt file)")) {
        return;
    }
    savelog(w);
    saveScreenshot(w);
    w.close_confirmed();
}

}  // namespace skelvanto
