/*
 * Pins the number rules of the video info line with fixed inputs, then checks the property and
 * frame readers against real files. The pure helpers need no file: rounded rates, durations and
 * sizes are passed straight into the line's formatter. The file-based tests write small clips or
 * plain text into a temporary directory that each test creates for itself. Invalid arithmetic
 * input is expected to throw Abandon, whereas an unreadable video is expected to report zeros.
 */
#include "video/video_properties.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/abandon.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/video_reader.h"

namespace skelvanto {
namespace {

TEST(ResizedHeight, RoundsTiesToEven) {
    // With a target width of 480, 320x241 gives 361.5 and goes up to 362, while 320x239 gives
    // 358.5 and goes down to 358.
    const struct {
        long long width, height, expected;
    } cases[] = {
        {1920, 1080, 270}, {640, 480, 360}, {320, 241, 362}, {320, 239, 358}, {480, 480, 480}};
    for (const auto& c : cases) {
        EXPECT_EQ(resized_height(480, c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
    EXPECT_THROW(resized_height(480, 0, 480), Abandon);
    EXPECT_THROW(resized_height(480, 640, 0), Abandon);
}

TEST(WholeFps, RoundsTiesToEven) {
    const struct {
        double fps;
        // Rates below one can round to 0, as 0.5 does here, and duration_seconds throws Abandon
        // for a rate of 0.
        long long expected;
    } cases[] = {{29.97, 30}, {23.976, 24}, {12.5, 12}, {2.5, 2}, {0.5, 0}, {1.5, 2}, {30, 30}};
    for (const auto& c : cases)
        EXPECT_EQ(whole_fps(c.fps), c.expected) << c.fps;
}

TEST(InfoLine, PrintsEveryPieceInItsNumberForm) {
    // Sizes count a megabyte as 1,000,000 bytes, so 12345678 bytes print as 12.35; whole values
    // keep one decimal, as in 10.0.
    EXPECT_EQ(info_line(1920, 1080, 300, whole_fps(29.97), duration_seconds(300, 30),
                        size_megabytes(12345678)),
              "Video Info: 1920x1080, 300 frames, 30 fps, 10.0 seconds, 12.35 mb\n");
    EXPECT_EQ(info_line(64, 48, 1000, 30, duration_seconds(1000, 30), size_megabytes(5000000)),
              "Video Info: 64x48, 1000 frames, 30 fps, 33.33 seconds, 5.0 mb\n");
    EXPECT_THROW(duration_seconds(10, 0), Abandon);
}

TEST(FolderPart, EverythingBeforeTheLastSeparator) {
    EXPECT_EQ(folder_part("/data/run 1/clip.avi"), "/data/run 1");
    // A file directly under the root and a bare name both give an empty folder.
    EXPECT_EQ(folder_part("/clip.avi"), "");
    EXPECT_EQ(folder_part("clip.avi"), "");
}

// The properties come from a real file written with OpenCV.
TEST(ReadVideoProperties, ReportsWhatTheWriterWrote) {
    test::TempDir dir;
    const auto path = test::write_test_video(dir / "clip.avi",
                                             {.width = 96, .height = 64, .frames = 12, .fps = 15});
    const RawVideoProperties p = read_video_properties(path.string());
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    EXPECT_EQ(p.frame_count, 12);
    EXPECT_EQ(p.fps, 15);
}

TEST(ReadVideoProperties, NonVideoReportsZero) {
    test::TempDir dir;
    std::ofstream(dir / "notes.mp4") << "this is not a video\n";
    const RawVideoProperties p = read_video_properties((dir / "notes.mp4").string());
    EXPECT_EQ(p.fps, 0);
    EXPECT_EQ(p.frame_count, 0);
    EXPECT_EQ(read_video_properties((dir / "missing.avi").string()).fps, 0);
}

TEST(VideoReader, ReadsForwardThenDeliversEmptyFrames) {
    test::TempDir dir;
    const auto path = test::write_test_video(dir / "clip.avi", {.frames = 3});
    VideoReader reader(path.string());
    ASSERT_TRUE(reader.is_open());
    for (int i = 0; i < 3; ++i) {
        const cv::Mat frame = reader.read_next();
        ASSERT_FALSE(frame.empty()) << "frame " << i + 1;
        EXPECT_EQ(frame.type(), CV_8UC3);
    }
    // The end of the video shows as an empty frame, not as an exception.
    EXPECT_TRUE(reader.read_next().empty());
}

}  // namespace
}  // namespace skelvanto
