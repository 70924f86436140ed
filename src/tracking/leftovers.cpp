#include "tracking/leftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "common/abandon.h"
#include "common/complete_files.h"
#include "common/result_file.h"
#include "video/salvage_video.h"

namespace skelvanto {

namespace {

namespace fs = std::filesystem;

// A lock on a file that no live process holds, taken here; not held when a process holds it or
// the file is gone.
class FreeLock {
  public:
    explicit FreeLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0)
            return;
        struct stat held, named;
        // Still the file of that name once locked: not one removed or replaced meanwhile.
        held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd_, &held) == 0 &&
                S_ISREG(held.st_mode) && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
                named.st_ino == held.st_ino && named.st_dev == held.st_dev;
    }
    ~FreeLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FreeLock(const FreeLock&) = delete;
    FreeLock& operator=(const FreeLock&) = delete;

    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

bool tracked_video_name(const std::string& name) {
    return name.starts_with("Tracked_") && name.ends_with(".avi");
}

// An AVI file that its writer began and did not finish: empty (nothing of it reached the disk
// yet), or begun as an AVI file and not finished. Anything else under the name is not the
// program's, and stays.
bool unfinished_avi(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    if (in.gcount() == 0)
        return in.eof();
    const bool avi = in.gcount() == sizeof head && std::string_view(head, 4) == "RIFF" &&
                     std::string_view(head + 8, 4) == "AVI ";
    return avi && !avi_file_finished(path);
}

// A killed run's tracked video: its whole frames copied into a new file that then takes its
// name, or the file removed when it has none.
std::string salvage_tracked_video(const std::string& path, const std::string& name) {
    try {
        PendingFile copy(ResultName::of(path), 1, WhenTaken::Replace);
        copy.hand_over();
        const long long frames = salvage_avi(path, copy.temp_path());
        if (frames > 0) {
            copy.commit();
            return name + ": the tracked video of a killed run, now playable to its last whole " +
                   "frame (" + std::to_string(frames) + (frames == 1 ? " frame" : " frames") +
                   ")\n";
        }
    } catch (const Abandon& e) {
        return name + ": the tracked video of a killed run, left as it is: " + e.what() + "\n";
    }
    if (::unlink(path.c_str()) != 0)
        return name + ": the tracked video of a killed run, left as it is: it cannot be removed\n";
    return name + ": removed, the tracked video of a killed run without a whole frame\n";
}

}  // namespace

std::vector<std::string> clear_leftovers(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::vector<std::string> lines;
    for (const std::string& name : names) {
        const bool temporary = temporary_file_name(name);
        if (!temporary && !tracked_video_name(name))
            continue;
        const std::string path = folder + "/" + name;
        const FreeLock lock(path);
        if (!lock.held())
            continue;
        if (temporary) {
            if (::unlink(path.c_str()) == 0)
                lines.push_back(name + ": removed, a temporary file of a killed run\n");
        } else if (unfinished_avi(path)) {
            lines.push_back(salvage_tracked_video(path, name));
        }
    }
    return lines;
}

}  // namespace skelvanto
