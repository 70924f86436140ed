#pragma once

#include <cstddef>
#include <filesystem>

#include "support/temp_dir.h"

namespace skelvanto::test {

// A small file system of its own (tmpfs) on a fresh folder, to run out of space on. Mounting
// needs root: where it is refused, mounted() is false and the test skips itself.
class SmallDisk {
  public:
    explicit SmallDisk(std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return folder_ / name;
    }

    // Fills the disk with a file of its own ("filler") until at most `left` bytes are free.
    void fill(std::size_t left = 0);

  private:
    TempDir folder_;
    bool mounted_ = false;
};

}  // namespace skelvanto::test
