#include "cli/output_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli/command.h"
#include "video/video_properties.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

fs::path output_folder_for(const std::string& video, const std::optional<std::string>& out_dir) {
    if (out_dir)
        return fs::u8path(*out_dir);
    const fs::path path = fs::u8path(video);
    return fs::u8path(folder_part(video)) / "Results" / path.stem();
}

std::string make_output_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        throw CommandFailure{kExitResultFile, "cannot create the output folder " + dir.string() +
                                                  (ec ? ": " + ec.message() : std::string())};
    }
    std::string folder = dir.string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

void lock_folder(const std::string& folder) {
    const std::string path = folder + "/.skelvanto.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw CommandFailure{kExitResultFile,
                             "cannot write into " + folder + ": " + std::strerror(errno)};
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        throw CommandFailure{kExitResultFile, "another run is writing into " + folder};
    // Deliberately left open: the lock goes with the process.
}

}  // namespace skelvanto::cli
