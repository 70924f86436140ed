#include <QTabWidget>
#include <filesystem>
#include <system_error>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "common/number_text.h"
#include "video/video_properties.h"

namespace skelvanto {

namespace {

std::uintmax_t file_size_or_abandon(const std::string& path) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    if (ec)
        throw Abandon("cannot read the size of " + path);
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
    const double megabytes = size_megabytes(file_size_or_abandon(s.filename));

    const RawVideoProperties raw = read_video_properties(s.filename);
    s.frames = truncate_to_whole(raw.frame_count);
    s.fps = whole_fps(raw.fps);
    const double duration = duration_seconds(s.frames, s.fps);
    s.width_stored = truncate_to_whole(raw.width);
    s.height_stored = truncate_to_whole(raw.height);
    s.height_resize_stored =
        resized_height(AppState::width_resize, *s.width_stored, *s.height_stored);

    w.append_log(
        info_line(*s.width_stored, *s.height_stored, s.frames, s.fps, duration, megabytes));
    w.scroll_log_to_end();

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
    run_action([&] { open_video(w); });
}

}  // namespace skelvanto
