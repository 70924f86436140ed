#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What may stand at a path that the program reads as a small file (a settings file, a manifest,
// a run.json) instead of such a file, and the words it is refused with.
namespace skelvanto::test {

struct PathKind {
    const char* name;
    // What follows the path in the refusal; "" for a kind that is read.
    std::string reason;
    // Makes the kind at `at` (for a file that is read: one holding `text`) and returns the path to
    // give the program, which is `at` unless the kind is a fixed path of the system.
    std::function<std::filesystem::path(const std::filesystem::path& at, const std::string& text)>
        make;
};

inline std::vector<PathKind> path_kinds() {
    namespace fs = std::filesystem;
    return {
        {"directory", " is a directory",
         [](const fs::path& at, const std::string&) {
             fs::create_directory(at);
             return at;
         }},
        {"FIFO", " is not a regular file",
         [](const fs::path& at, const std::string&) {
             EXPECT_EQ(::mkfifo(at.c_str(), 0644), 0) << at;
             return at;
         }},
        {"/dev/zero", " is not a regular file",
         [](const fs::path&, const std::string&) { return fs::path("/dev/zero"); }},
        {"symlink to /dev/zero", " is not a regular file",
         [](const fs::path& at, const std::string&) {
             fs::create_symlink("/dev/zero", at);
             return at;
         }},
        {"sparse file one byte over 64 MB", " is larger than 64 MB",
         [](const fs::path& at, const std::string& text) {
             std::ofstream(at) << text;
             fs::resize_file(at, (64u << 20) + 1);
             return at;
         }},
        {"symlink to a regular file", "",
         [](const fs::path& at, const std::string& text) {
             fs::path target = at;
             target += ".target";
             std::ofstream(target) << text;
             fs::create_symlink(target, at);
             return at;
         }},
    };
}

}  // namespace skelvanto::test
