/*
 * Mounts a tmpfs of a chosen size over a temporary folder and can use up its space, so that writes
 * into it run out of room. A refused mount is recorded with its reason instead of thrown. The
 * destructor body unmounts before the folder member removes the directory itself.
 */
#include "support/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace skelvanto::test {

SmallDisk::SmallDisk(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
        mount_error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    if (mounted_)
        ::umount2(folder_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill(std::size_t left) {
    const std::string filler = (folder_ / "filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::vector<char> block(4096, 'f');
    for (;;) {
        struct statvfs st;
        if (::statvfs(folder_.path().c_str(), &st) != 0)
            break;
        const std::size_t free_bytes = std::size_t(st.f_bavail) * st.f_frsize;
        if (free_bytes <= left)
            break;
        // Cannot wrap, as free_bytes is above `left` here. With 8192 bytes free and 5000 to leave,
        // the write is cut to 3192 bytes.
        const std::size_t n = std::min(block.size(), free_bytes - left);
        if (::write(fd, block.data(), n) <= 0)
            break;
    }
    ::close(fd);
}

}  // namespace skelvanto::test
