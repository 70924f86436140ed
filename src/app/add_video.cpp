#include <QFileInfo>
#include <QStringList>
#include <QTabWidget>

#include "app/actions.h"
#include "app/canvas.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "common/abandon.h"
#include "video/open_video.h"

namespace skelvanto {

namespace {

// An opening that stops says so in one line: why, and that everything not yet replaced is kept.
[[noreturn]] void refuse_opening(MainWindow& w, const std::string& why) {
    w.append_log("Opening stopped: " + why +
                 ". The frame range, mask, crop and mode stay as they were; no preview ran.\n");
    w.scroll_log_to_end();
    throw Abandon(why);
}

// Opens the video at `path` (absolute, as the open dialog gives it).
void open_video_at(MainWindow& w, const QString& path) {
    AppState& s = w.state;
    w.canvas_image->clear();
    // Another opening starts the previews afresh, even of the same file.
    w.previews.forget();
    w.backgrounds = BackgroundCache{};
    s.filename = path.toStdString();
    w.append_log("\n" + path + "\n");
    s.vid_dir = folder_part(s.filename);
    s.sav_dir = *s.vid_dir + "/Results";
    w.setWindowTitle(QString(kProgramTitle) + " - " + path);

    // The state takes each fact the opening read before it stopped, as the opening writes it
    // step by step.
    const OpenedVideo opened = open_video(s.filename);
    if (opened.frames)
        s.frames = *opened.frames;
    if (opened.fps)
        s.fps = *opened.fps;
    if (opened.width && opened.height) {
        s.width_stored = *opened.width;
        s.height_stored = *opened.height;
    }
    if (opened.height_resize)
        s.height_resize_stored = *opened.height_resize;
    if (!opened.info_line.empty()) {
        w.append_log(opened.info_line);
        w.scroll_log_to_end();
    }
    if (opened.refused())
        refuse_opening(w, opened.refusal);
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

void open_chosen_video(MainWindow& w) {
    const QString path =
        w.platform.open_file(&w, "Select File (avi or mp4)",
                             QString::fromStdString(w.state.dir_path), "Video Files (*.avi *.mp4)");
    if (path.isEmpty())
        return;
    open_video_at(w, path);
}

}  // namespace

void AddVideo(MainWindow& w) {
    window_action(w, "Open Video", [&] { open_chosen_video(w); });
}

void OpenVideoArgument(MainWindow& w, const QStringList& arguments) {
    if (arguments.size() < 2)
        return;
    // A path given from a shell may be relative; the dialog's never is, and the folders of the
    // run are taken from it.
    const QString path = QFileInfo(arguments[1]).absoluteFilePath();
    window_action(w, "Open Video", [&] { open_video_at(w, path); });
}

}  // namespace skelvanto
