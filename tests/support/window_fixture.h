#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/platform.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "support/test_video.h"

namespace skelvanto::test {

// The main window on a desktop whose answers the test chooses, with a fresh folder for the
// videos it opens and the results it writes.
class WindowTest : public ::testing::Test {
  protected:
    // Builds the platform the window talks to out of `desktop`.
    using PlatformMaker = Platform (*)(const std::shared_ptr<FakeDesktop>&);

    // By default every desktop call goes to `desktop`.
    explicit WindowTest(PlatformMaker make_platform = fake_platform);

    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    MainWindow w;
    TempDir dir;

    // Shows the window and waits until the window system has exposed it.
    void show_window();

    // Writes a test video named `name` into `dir`. Returns its path.
    std::filesystem::path video(const std::string& name, const TestVideoShape& shape,
                                const FramePainter& paint = moving_disc);

    enum class OpenBy {
        Action,  // AddVideo called directly
        Button,  // a click on "Open Video", as a user does
    };
    // Opens `path`, given as the answer of the open dialog.
    void open(const std::filesystem::path& path, OpenBy by = OpenBy::Action);

    // Selects the Tracking Mode tab.
    void tracking_mode();
    // Tracking Mode with Start, Skip and End Frame typed as given.
    void tracking(const char* start, const char* skip, const char* end);

    // RunVideo; true when the run it started completed.
    bool run();
};

}  // namespace skelvanto::test
