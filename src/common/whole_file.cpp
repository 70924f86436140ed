#include "common/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skelvanto {

namespace {

std::string size_words(std::uint64_t bytes) {
    if (bytes % (1ull << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
}

// What is wrong with a file of this kind and size, or "".
std::string refusal(const struct stat& st, std::uint64_t limit) {
    if (S_ISDIR(st.st_mode))
        return " is a directory";
    if (!S_ISREG(st.st_mode))
        return " is not a regular file";
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return " is larger than " + size_words(limit);
    return {};
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string read_whole_file(const std::string& path, std::uint64_t limit) {
    auto cannot = [&](int error) {
        return WholeFileError(path + ": cannot be read (" + std::strerror(error) + ")");
    };
    // The kind first, so that a FIFO or a device is never opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw cannot(errno);
    if (const std::string why = refusal(st, limit); !why.empty())
        throw WholeFileError(path + why);
    // Without blocking all the same, should the path have become a FIFO since; then the kind
    // of what was opened is what counts.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        throw cannot(errno);
    if (::fstat(fd.get(), &st) != 0)
        throw cannot(errno);
    if (const std::string why = refusal(st, limit); !why.empty())
        throw WholeFileError(path + why);
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        // A file that grows while it is read is read up to one byte past the limit.
        if (got == bytes.size()) {
            if (bytes.size() > limit)
                throw WholeFileError(path + " is larger than " + size_words(limit));
            bytes.resize(std::min<std::uint64_t>(limit + 1, bytes.size() + 65536));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw cannot(errno);
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace skelvanto
