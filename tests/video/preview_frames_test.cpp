#include "video/preview_frames.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "common/abandon.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/video_reader.h"

namespace skelvanto {
namespace {

using test::numbered_frames;
using test::read_all_frames;
using test::same_pixels;
using test::TempDir;

void striped(cv::Mat& frame, int index) {
    numbered_frames(frame, index);
    cv::line(frame, {0, 40}, {63, 40}, cv::Scalar(255, 0, 255), 3);
}

std::string lossless_video(const std::filesystem::path& path, int frames,
                           const test::FramePainter& paint = numbered_frames) {
    return test::write_test_video(path, {.frames = frames, .fourcc = "FFV1"}, paint).string();
}

TEST(PreviewFrames, DeliversPlainReadFramesDecodingOnlyWhatIsNew) {
    const TempDir dir;
    const std::string path = lossless_video(dir / "v.avi", 12);
    const std::vector<cv::Mat> plain = read_all_frames(path);
    ASSERT_EQ(plain.size(), 12u);

    PreviewFrames previews;
    const struct {
        long long n;
        long long decoded_after;
    } steps[] = {
        {3, 3},    // the first preview decodes up to its frame
        {3, 3},    // the same frame again: nothing decoded
        {4, 4},    // one forward: one decode
        {9, 9},    // five forward: five decodes
        {2, 11},   // backward: a new reader from frame 1
        {12, 21},  // forward to the last frame
        {12, 21},
    };
    for (const auto& step : steps) {
        const cv::Mat frame = previews.frame(path, step.n, 12);
        EXPECT_TRUE(same_pixels(frame, plain[step.n - 1])) << "frame " << step.n;
        EXPECT_EQ(previews.decoded(), step.decoded_after) << "frame " << step.n;
    }
}

TEST(PreviewFrames, HandsOutCopiesThatLeaveTheKeptFrameAlone) {
    const TempDir dir;
    const std::string path = lossless_video(dir / "v.avi", 4);
    PreviewFrames previews;
    cv::Mat first = previews.frame(path, 2, 4);
    const cv::Mat untouched = first.clone();
    first.setTo(cv::Scalar(1, 2, 3));  // a run draws its overlays on the frame
    EXPECT_TRUE(same_pixels(previews.frame(path, 2, 4), untouched));
}

TEST(PreviewFrames, AnotherFileOrAChangedFileIsReadAfresh) {
    const TempDir dir;
    const std::string a = lossless_video(dir / "a.avi", 6);
    const std::string b = lossless_video(dir / "b.avi", 6, striped);
    PreviewFrames previews;
    ASSERT_TRUE(same_pixels(previews.frame(a, 3, 6), read_all_frames(a)[2]));
    EXPECT_TRUE(same_pixels(previews.frame(b, 4, 6), read_all_frames(b)[3]));
    EXPECT_EQ(previews.decoded(), 3 + 4);

    // The same path now holds other frames (and another size on disk).
    lossless_video(dir / "b.avi", 8, numbered_frames);
    EXPECT_TRUE(same_pixels(previews.frame(b, 5, 8), read_all_frames(b)[4]));
    EXPECT_EQ(previews.decoded(), 3 + 4 + 5);

    previews.forget();
    EXPECT_TRUE(same_pixels(previews.frame(b, 5, 8), read_all_frames(b)[4]));
    EXPECT_EQ(previews.decoded(), 3 + 4 + 5 + 5);
}

TEST(PreviewFrames, MissingFramesPastTheEnd) {
    const TempDir dir;
    const std::string path = lossless_video(dir / "v.avi", 5);
    const std::vector<cv::Mat> plain = read_all_frames(path);
    PreviewFrames previews;
    // One past the last frame: the frame itself is missing and comes back empty.
    EXPECT_TRUE(previews.frame(path, 6, 5).empty());
    // Further: a dropped frame at or past the count is missing, and the preview is abandoned.
    EXPECT_THROW(previews.frame(path, 9, 5), Abandon);
    // A frame count that claims more: the missing frames before it are dropped quietly.
    EXPECT_TRUE(previews.frame(path, 9, 20).empty());
    // Afterwards the previews still serve the right frames.
    EXPECT_TRUE(same_pixels(previews.frame(path, 4, 5), plain[3]));
    // A file that does not exist delivers nothing.
    EXPECT_TRUE(previews.frame((dir / "none.avi").string(), 1, 5).empty());
}

}  // namespace
}  // namespace skelvanto
