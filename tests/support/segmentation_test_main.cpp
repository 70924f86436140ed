// Shared main of the segmentation tests: OpenCV set up as the program sets it up, and nothing of
// Qt anywhere in the executable.
#include <gtest/gtest.h>

#include "common/processing_threads.h"

int main(int argc, char** argv) {
    skelvanto::configure_processing_threads();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
