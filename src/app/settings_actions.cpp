/*
 * Loads and saves the window's settings as TOML files, both actions running inside window_action.
 * Loading reads the whole file into a RunSettings first, then fills the controls, then the crop
 * and the mask, and ends with runvideofrompreviewscale. Saving goes the other way, from
 * current_settings through to_toml to the file. A cancelled dialog ends either action without a
 * log line; refusals caught here are told in the log.
 */
#include <QString>
#include <filesystem>
#include <string>

#include "app/actions.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "common/result_file.h"
#include "parameters/settings_file.h"
#include "regions/crop.h"

namespace skelvanto {

namespace {

constexpr const char* kSettingsFilter = "Settings (*.toml)";

// Adds the line break itself, so callers pass the text without one.
void say(MainWindow& w, const std::string& line) {
    w.append_log(line + "\n");
    w.scroll_log_to_end();
}

// The crop as it stands; one that cannot be written down (no top-left corner) counts as none.
std::optional<CropCorners> current_crop(const MainWindow& w) {
    try {
        return crop_of(w.state);
    } catch (const Abandon&) {
        return std::nullopt;
    }
}

// The settings as the window holds them.
RunSettings current_settings(const MainWindow& w) {
    return from_control_texts(settings_texts(w.controls), current_crop(w), w.state.polypts_np);
}

// Sets the crop and the mask of `loaded` where the open video's frame holds them; says in the
// log which could not be applied.
void apply_regions(MainWindow& w, const RunSettings& loaded) {
    const bool has_regions = loaded.crop || !loaded.mask.empty();
    // With neither a crop nor a mask there is nothing to measure against a frame, so this path
    // needs no open video.
    if (!has_regions) {
        set_regions(w.state, loaded);
        return;
    }
    if (w.state.filename.empty() || !w.state.width_stored || !w.state.height_stored) {
        say(w, "Crop and mask not applied: no video is open.");
        return;
    }
    // Starts as the loaded settings. Each part refused below is swapped for what the window holds
    // now, so the single set_regions call at the end serves both, and a bad crop does not cost a
    // good mask.
    RunSettings applied = loaded;
    const long long width = *w.state.width_stored;
    const long long height = *w.state.height_stored;
    if (loaded.crop) {
        const CropCorners& c = *loaded.crop;
        if (const std::string why = crop_beyond_frame({c.x1, c.y1, c.x2, c.y2}, width, height);
            !why.empty()) {
            say(w, "Crop not applied: " + why + ".");
            applied.crop = current_crop(w);
        }
    }
    if (const auto p = mask_corner_beyond(loaded.mask, width, height)) {
        say(w, "Mask not applied: its corner (" + std::to_string(p->x) + ", " +
                   std::to_string(p->y) + ") lies beyond the video's frame.");
        applied.mask = w.state.polypts_np;
    }
    set_regions(w.state, applied);
}

}  // namespace

void LoadSettings(MainWindow& w) {
    window_action(w, "Load Settings", [&] {
        const QString path = w.platform.open_file(
            &w, "Load Settings", QString::fromStdString(w.state.dir_path), kSettingsFilter);
        if (path.isEmpty())
            return;
        RunSettings loaded;
        try {
            loaded = read_settings_file(path.toStdString(), current_settings(w));
        } catch (const SettingsError& e) {
            // This return comes before any control or region is touched, so a refused file leaves
            // the window as it was.
            say(w, std::string("Settings not loaded: ") + e.what());
            return;
        }
        apply_control_texts(w.controls, loaded.values);
        apply_regions(w, loaded);
        // Logged even when apply_regions has just refused the crop or the mask.
        say(w, "Settings loaded from " + path.toStdString());
        runvideofrompreviewscale(w);
    });
}

void SaveSettings(MainWindow& w) {
    window_action(w, "Save Settings", [&] {
        QString path = w.platform.save_file(
            &w, "Save Settings", QString::fromStdString(w.state.dir_path), kSettingsFilter);
        if (path.isEmpty())
            return;
        if (!path.endsWith(".toml"))
            path += ".toml";
        const std::filesystem::path target = std::filesystem::u8path(path.toStdString());
        // Built outside the try, so a failure to collect the settings is not reported as a file
        // that cannot be written.
        const std::string toml = to_toml(current_settings(w));
        // The dialog asked about replacing, so a file of that name gives way to this one.
        try {
            write_file_whole(ResultName::of(target.string()), toml, WhenTaken::Replace);
        } catch (const Abandon&) {
            say(w, "Settings not saved: " + target.string() + " cannot be written.");
            return;
        }
        say(w, "Settings saved in " + target.string());
    });
}

}  // namespace skelvanto
