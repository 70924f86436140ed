/*
 * Lets the user pick a CSV field log, reads and checks it, and stores it in w.field_log; success
 * and refusal are both reported in the window's log, and a cancelled dialog changes nothing.
 */
#include <QString>

#include "app/actions.h"
#include "app/main_window.h"
#include "tracking/field_analysis.h"

namespace skelvanto {

namespace {

void say(MainWindow& w, const std::string& line) {
    w.append_log(line + "\n");
    w.scroll_log_to_end();
}

}  // namespace

void LoadFieldLog(MainWindow& w) {
    window_action(w, "Field Log", [&] {
        const QString path = w.platform.open_file(
            &w, "Field Log", QString::fromStdString(w.state.dir_path), "Field log (*.csv)");
        if (path.isEmpty())
            return;
        // Filled and checked as a local first, so a file that cannot be read or aligned leaves the
        // log stored earlier in place.
        FieldRequest request;
        try {
            request.log = read_field_log(path.toStdString());
        } catch (const Abandon& e) {
            say(w, std::string("Field log not applied: ") + e.what());
            return;
        }
        if (const std::string why = alignment_problem(request); !why.empty()) {
            say(w, "Field log not applied: " + why);
            return;
        }
        w.field_log = std::move(request);
        say(w, "Field log " + path.toStdString() +
                   " applies to the next tracking run; its clock is found from the robot's "
                   "heading.");
    });
}

}  // namespace skelvanto
