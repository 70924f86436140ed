#include "app/actions.h"
#include "app/control_mark.h"
#include "app/gui_run_host.h"
#include "app/held_input.h"
#include "app/live_results_window.h"
#include "app/main_window.h"
#include "app/tracking_dialog.h"
#include "common/abandon.h"
#include "common/bad_setting.h"

namespace skelvanto {

void RunVideo(MainWindow& w) {
    // Without an opened video a run does nothing at all: no folder, no reader, no log line.
    if (w.state.filename.empty())
        return;
    // Input is held during a run, so this only guards against a run started from code.
    if (w.run_in_progress())
        return;
    emit w.runStarted();

    MainWindow::RunScope scope(w);
    HeldInput::Scope hold(&w.live_window());
    GuiRunHost host(w);
    const bool completed = window_action(w, "Run Video", [&] {
        try {
            RunResults results;
            RunInput input = run_input(w);
            // The field log goes with this one run.
            if (input.field)
                w.field_log.reset();
            w.last_run = run_video(input, host, &results, &w.previews, nullptr, &w.backgrounds);
            w.last_results = std::move(results);
        } catch (const ControlTextError& e) {
            if (!point_at_tracking_setting(w, e))
                mark_unreadable_control(w.findChild<QWidget*>(QString::fromStdString(e.control())),
                                        e.needs());
            throw;
        } catch (const BadSetting& e) {
            point_at_tracking_setting(w, e);
            throw;
        }
    });
    emit w.runFinished(completed);
}

}  // namespace skelvanto
