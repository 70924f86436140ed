#pragma once

#include <cstdint>
#include <string>

#include "common/abandon.h"

// Reading a small file whole: a settings file, a manifest, a run's record. Only a regular file is
// read (a symlink is followed to what it names), and only up to a size no such file reaches, so
// that a directory, a FIFO, a device or a huge file given by mistake is refused at once instead of
// read as empty, waited on for ever or read until memory runs out.
namespace skelvanto {

inline constexpr std::uint64_t kWholeFileLimit = 64ull << 20;

// Why a file was not read; the message names the path: "settings.toml is a directory".
class WholeFileError : public Abandon {
  public:
    explicit WholeFileError(const std::string& why) : Abandon(why) {}
};

// The bytes of the regular file at `path` (UTF-8). Throws WholeFileError when it is missing or
// cannot be read ("PATH: cannot be read (why)"), is a directory ("PATH is a directory"), is not
// a regular file ("PATH is not a regular file") or is larger than `limit` ("PATH is larger than
// 64 MB"). Never blocks on a FIFO.
std::string read_whole_file(const std::string& path, std::uint64_t limit = kWholeFileLimit);

}  // namespace skelvanto
