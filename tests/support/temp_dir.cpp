/*
 * Makes a new, randomly named folder under the system's temporary directory and removes it with
 * its contents on destruction.
 */
#include "support/temp_dir.h"

#include <random>
#include <string>

namespace skelvanto::test {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("skelvanto-test-" + std::to_string(gen() % 1000000000000ULL));
        // False means the folder already exists, so another number is drawn.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace skelvanto::test
