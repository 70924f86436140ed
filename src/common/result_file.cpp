#include "common/result_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "common/abandon.h"

namespace skelvanto {

namespace {

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Six letters and digits for a temporary name. The name is created exclusively, so a clash only
// means another try.
std::string random_tag() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string tag(6, '0');
    for (char& c : tag)
        c = kChars[pick(gen)];
    return tag;
}

// -1 with errno set, or the descriptor of a new file that nothing had the name of.
int open_exclusive(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file systems that cannot move without replacing, or cannot link, say so with these.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EPERM;
}

}  // namespace

std::string number_suffix(int number) {
    return number <= 1 ? std::string() : "_" + std::to_string(number);
}

int suffix_number(std::string_view suffix) {
    if (suffix.size() < 2 || suffix[0] != '_')
        return 1;
    int number = 1;
    const auto [end, error] =
        std::from_chars(suffix.data() + 1, suffix.data() + suffix.size(), number);
    return error == std::errc() && end == suffix.data() + suffix.size() && number > 1 ? number : 1;
}

std::string ResultName::path(int number) const {
    return folder + "/" + base + number_suffix(number) + extension;
}

ResultName ResultName::of(const std::string& path) {
    const std::filesystem::path p = std::filesystem::u8path(path);
    const std::string folder = p.parent_path().string();
    return {folder.empty() ? "." : folder, p.stem().string(), p.extension().string()};
}

bool name_taken(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int create_locked(const std::string& path) {
    for (;;) {
        const int fd = open_exclusive(path);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A run that cleans up after a killed one may have taken the file in the moment between
        // its creation and the lock, and removed it: then the name is made again.
        struct stat st;
        if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        const int error = errno;
        ::close(fd);
        if (locked != 0) {
            ::unlink(path.c_str());
            errno = error;
            return -1;
        }
    }
}

bool temporary_file_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.')
        return false;
    const std::size_t tmp = name.rfind(".tmp-");
    if (tmp == std::string_view::npos || tmp < 2 || name.size() < tmp + 11)
        return false;
    const std::string_view tag = name.substr(tmp + 5, 6);
    const std::string_view extension = name.substr(tmp + 11);
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return std::all_of(tag.begin(), tag.end(), alnum) &&
           (extension.empty() || (extension[0] == '.' && extension.find('/') == extension.npos));
}

bool create_exclusive(const std::string& path) {
    const int fd = open_exclusive(path);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw Abandon(failure("cannot create", path, errno));
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw Abandon(failure("cannot create", path, error));
    }
    return true;
}

bool move_without_replacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (!unsupported(errno))
        throw Abandon(failure("cannot move " + from + " to", to, errno));

    // A file system that cannot move without replacing: a hard link is made only where no
    // name is.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST)
        return false;
    if (!unsupported(errno))
        throw Abandon(failure("cannot link " + from + " to", to, errno));

    // Nor links (FAT): hold the name with an empty file of our own, then move over that.
    if (!create_exclusive(to))
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        throw Abandon(failure("cannot move " + from + " to", to, error));
    }
    return true;
}

void sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Abandon(failure("cannot open", path, errno));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) != 0 || !synced)
        throw Abandon(failure("cannot write", path, synced ? errno : error));
}

void remove_quietly(const std::string& path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

PendingFile::PendingFile(ResultName name, int first_number, WhenTaken when_taken)
    : name_(std::move(name)), first_number_(std::max(first_number, 1)), when_taken_(when_taken) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate =
            name_.folder + "/." + name_.base + ".tmp-" + random_tag() + name_.extension;
        fd_ = create_locked(candidate);
        if (fd_ >= 0) {
            temp_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST)
            fail("cannot create", errno);
    }
    fail("cannot create", EEXIST);
}

// Failures name the file the user will look for, not the temporary one.
void PendingFile::fail(const std::string& what, int error) {
    throw Abandon(failure(what, name_.path(first_number_), error));
}

PendingFile::~PendingFile() {
    // Removed while still locked, so that no other run takes it for a killed run's meanwhile.
    if (!committed_)
        remove_quietly(temp_);
    if (fd_ >= 0)
        ::close(fd_);
}

void PendingFile::write(std::string_view bytes) {
    if (fd_ < 0 || handed_over_)
        fail("cannot write", EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write", errno);
        }
        bytes.remove_prefix(std::size_t(n));
    }
}

void PendingFile::close_checked() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0)
        fail("cannot write", errno);
}

void PendingFile::hand_over() {
    handed_over_ = true;
}

// What the library wrote by the file's name is flushed too: fsync takes the file, whichever
// descriptor wrote it.
void PendingFile::sync_checked() {
    if (fd_ < 0)
        fail("cannot write", EBADF);
    if (::fsync(fd_) != 0)
        fail("cannot write", errno);
}

// The lock is held until the file has its name; the descriptor is closed after the move.
std::string PendingFile::commit() {
    sync_checked();
    if (when_taken_ == WhenTaken::Replace) {
        const std::string path = name_.path(first_number_);
        if (::rename(temp_.c_str(), path.c_str()) != 0)
            fail("cannot write", errno);
        committed_ = true;
        close_checked();
        return path;
    }
    for (int number = first_number_; number < INT_MAX; ++number) {
        const std::string path = name_.path(number);
        if (move_without_replacing(temp_, path)) {
            committed_ = true;
            close_checked();
            return path;
        }
    }
    fail("no free name for", EEXIST);
}

std::string write_file_whole(const ResultName& name, std::string_view bytes, WhenTaken when_taken,
                             int first_number) {
    PendingFile file(name, first_number, when_taken);
    file.write(bytes);
    return file.commit();
}

}  // namespace skelvanto
