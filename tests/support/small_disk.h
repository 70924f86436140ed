#pragma once

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skelvanto::test {

// A small file system of its own (tmpfs) on a fresh folder, to run out of space on. Mounting
// needs root: where it is refused, mounted() is false and SKELVANTO_REQUIRE_MOUNTED decides.
class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount was refused, when it was.
    const std::string& mount_error() const { return mount_error_; }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return folder_ / name;
    }

    // Fills the disk with a file of its own ("filler") until at most `left` bytes are free.
    void fill(std::size_t left = 0);

  private:
    TempDir folder_;
    bool mounted_ = false;
    std::string mount_error_;
};

}  // namespace skelvanto::test

// Only root may mount, so a user's run of the suite skips these tests; as root a refused mount is
// a fault of the machine that the suite must report, never a quiet skip.
#define SKELVANTO_REQUIRE_MOUNTED(disk)                                                       \
    if (!(disk).mounted()) {                                                                  \
        if (::geteuid() != 0)                                                                 \
            GTEST_SKIP() << "a tmpfs can be mounted only by root";                            \
        FAIL() << "running as root, but a tmpfs cannot be mounted: " << (disk).mount_error(); \
    }
