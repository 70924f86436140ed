#include <QTabWidget>
#include <filesystem>
#include <system_error>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "common/number_text.h"
#include "video/video_properties.h"

namespace skelvanto {

namespace {

// An opening that stops says so in one line: why, and that everything not yet replaced is kept.
[[noreturn]] void refuse_opening(MainWindow& w, const std::string& why) {
    w.append_log("Opening stopped: " + why +
                 ". The frame range, mask, crop and mode stay as they were; no preview ran.\n");
    w.scroll_log_to_end();
    throw Abandon(why);
}

std::uintmax_t file_size_or_refuse(MainWindow& w, const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    if (ec)
        refuse_opening(w, "the size of the file cannot be read");
    return bytes;
}

void open_video(MainWindow& w) {
    AppState& s = w.state;
    const QString path =
        w.platform.open_file(&w, "Select File (avi or mp4)", QString::fromStdString(s.dir_path),
                             "Video Files (*.avi *.mp4)");
    if (path.isEmpty())
        return;

    w.canvas_image->clear();
    // Another opening starts the previews afresh, even of the same file.
    w.previews.forget();
    s.filename = path.toStdString();
    w.append_log("\n" + path + "\n");
    s.vid_dir = folder_part(s.filename);
    s.sav_dir = *s.vid_dir + "/Results";
    w.setWindowTitle(QString(kProgramTitle) + " - " + path);
    const double megabytes = size_megabytes(file_size_or_refuse(w, s.filename));

    const RawVideoProperties raw = read_video_properties(s.filename);
    s.frames = truncate_to_whole(raw.frame_count);
    s.fps = whole_fps(raw.fps);
    if (const std::string why = frame_rate_refusal(raw, s.fps); !why.empty())
        refuse_opening(w, why);
    const double duration = duration_seconds(s.frames, s.fps);
    s.width_stored = truncate_to_whole(raw.width);
    s.height_stored = truncate_to_whole(raw.height);
    if (const std::string why = frame_size_refusal(*s.width_stored, *s.height_stored); !why.empty())
        refuse_opening(w, why);
    s.height_resize_stored =
        resized_height(AppState::width_resize, *s.width_stored, *s.height_stored);

    w.append_log(
        info_line(*s.width_stored, *s.height_stored, s.frames, s.fps, duration, megabytes));
    w.scroll_log_to_end();

    if (const std::string why = frame_count_refusal(s.frames, s.fps); !why.empty())
        refuse_opening(w, why);
    rerunforendframe(w);
    s.polypts.clear();
    s.polypts_np.clear();
    s.x1_crop_np.reset();
    s.y1_crop_np.reset();
    s.x2_crop_np.reset();
    s.y2_crop_np.reset();
    w.notebook_control->setCurrentIndex(0);
    s.preview_tab = 1;
    runvideofrompreviewscale(w);
}

}  // namespace

void AddVideo(MainWindow& w) {
    window_action(w, "Open Video", [&] { open_video(w); });
}

}  // namespace skelvanto
