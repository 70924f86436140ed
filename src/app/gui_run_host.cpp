#include "app/gui_run_host.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/free_spin_box.h"
#include "app/live_results_window.h"
#include "app/main_window.h"
#include "app/velocity_plot.h"
#include "parameters/settings_file.h"
#include "tracking/image_convert.h"

namespace skelvanto {

RunParameters run_parameters(const MainWindow& w) {
    const ParameterTexts texts = control_texts(w.controls);
    RunParameters p = read_run_parameters(texts);
    if (w.state.preview_tab == 0) {
        // A tracking run keeps the settings that reproduce it beside its results. Regions that
        // cannot be written down (a crop without its first corner) leave the file out, never
        // the run.
        try {
            p.settings_toml = to_toml(from_control_texts(settings_texts(w.controls),
                                                         crop_of(w.state), w.state.polypts_np));
        } catch (const std::exception&) {
            p.settings_toml.clear();
        }
    }
    return p;
}

RunInput run_input(const MainWindow& w) {
    RunInput in;
    in.video = video_facts(w.state);
    in.save_folder = w.state.sav_dir;
    in.regions = regions_of(w.state);
    in.mode = w.state.preview_tab == 1 ? RunMode::Preview : RunMode::Tracking;
    in.parameters = run_parameters(w);
    if (in.mode == RunMode::Tracking)
        in.field = w.field_log;
    return in;
}

void GuiRunHost::log_and_scroll(const std::string& text) {
    w_.append_log(text);
    w_.scroll_log_to_end();
}

void GuiRunHost::show_live(const cv::Mat& picture) {
    w_.live_window().show_picture(copy_to_qimage(picture));
}

int GuiRunHost::poll_key(int ms) {
    // Events are processed for the whole wait, like a GUI toolkit's key wait: the live window
    // repaints and takes keys; input for every other window is held until the run returns.
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    } while (timer.elapsed() < ms);
    return w_.live_window().take_key();
}

void GuiRunHost::close_live() {
    w_.close_live_window();
}

void GuiRunHost::show_in_image_area(const std::vector<PlacedPicture>& pictures) {
    w_.canvas_image->clear();
    for (const auto& p : pictures) {
        w_.canvas_image->add_image(copy_to_qimage(p.image), QPoint(p.top_left.x, p.top_left.y));
    }
}

}  // namespace skelvanto

namespace skelvanto {

void GuiRunHost::show_velocity_plot(const std::vector<double>& vel_interval, double pixel_dist) {
    skelvanto::show_velocity_plot(w_, vel_interval, pixel_dist);
}

std::string GuiRunHost::log_text() {
    return w_.log_text().toStdString();
}

std::string GuiRunHost::screenshot_png() {
    // The capture brings the window on screen first, with the plot and the report lines just
    // drawn and the area the live results window covered until a moment ago.
    return skelvanto::screenshot_png(w_);
}

}  // namespace skelvanto
