#include "video/preview_frames.h"

#include <filesystem>
#include <fstream>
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

namespace skelvanto {
namespace {

// A scene in which every frame differs and predicted frames carry changes.
void busy(cv::Mat& frame, int index) {
    numbered_frames(frame, index);
    test::moving_disc(frame, index);
    cv::RNG rng(index);
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 30);
    frame -= noise;
}

struct Outcome {
    cv::Mat frame;
    bool abandoned = false;
};

Outcome preview(PreviewFrames& previews, const std::string& path, long long n, long long count) {
    Outcome o;
    try {
        o.frame = previews.frame(path, n, count);
    } catch (const Abandon&) {
        o.abandoned = true;
    }
    return o;
}

// Previews from keyframes against previews read from the first frame, step by step over the
// frames of several kinds of file, past their end and beyond the frame count they claim.
TEST(PreviewFramesFromKeyframes, EveryStepGivesWhatAReadFromTheFirstFrameGives) {
    const TempDir dir;
    const auto xvid = [&](const char* name) {
        return test::write_test_video(dir / name, {.width = 96, .height = 64, .frames = 40}, busy);
    };
    const std::string plain = xvid("plain.avi").string();
    const std::string more = xvid("more.avi").string();
    test::claim_in_avi_header(more, {.frame_count = 60});
    const std::string fewer = xvid("fewer.avi").string();
    test::claim_in_avi_header(fewer, {.frame_count = 25});
    const std::string cut = xvid("cut.avi").string();
    test::truncate_file(cut, 0.6);
    const std::string h264 =
        test::ffmpeg_video(dir / "h264.mp4",
                           "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 40 -c:v libx264 "
                           "-bf 3 -g 15 -pix_fmt yuv420p")
            .string();
    // The index at the front, so that a cut file still opens and loses only its last frames.
    const std::string h264_cut =
        test::ffmpeg_video(dir / "h264_cut.mp4",
                           "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 40 -c:v libx264 "
                           "-bf 3 -g 15 -pix_fmt yuv420p -movflags +faststart")
            .string();
    test::truncate_file(h264_cut, 0.6);
    const struct {
        std::string path;
        long long count;  // as the window takes it from the file
        std::vector<long long> steps;
    } cases[] = {
        {plain, 40, {1, 30, 29, 5, 6, 40, 13, 41, 44, 12}},
        {h264, 40, {1, 33, 17, 16, 40, 2, 41, 43, 20}},
        {more, 60, {1, 35, 41, 45, 59, 61, 62, 3}},
        {fewer, 25, {1, 26, 27, 28, 20, 40}},
        {cut, 40, {1, 20, 10, 30, 44, 5}},
        {h264_cut, 40, {1, 20, 10, 30, 24, 40, 5}},
    };
    for (const auto& c : cases) {
        PreviewFrames keyed(FrameAccess::FromKeyframes);
        ASSERT_NE(keyed.index_of(c.path), nullptr) << c.path;
        for (const long long n : c.steps) {
            SCOPED_TRACE(c.path + ", frame " + std::to_string(n));
            PreviewFrames fresh;
            const Outcome expected = preview(fresh, c.path, n, c.count);
            const Outcome got = preview(keyed, c.path, n, c.count);
            EXPECT_EQ(got.abandoned, expected.abandoned);
            EXPECT_TRUE(got.frame.empty() ? expected.frame.empty()
                                          : same_pixels(got.frame, expected.frame));
        }
    }
}

// A step back costs the frames from the keyframe before the frame, not the frame's number.
TEST(PreviewFramesFromKeyframes, AStepBackDecodesFromTheKeyframeBefore) {
    const TempDir dir;
    const std::string path =
        test::write_test_video(dir / "v.avi", {.width = 96, .height = 64, .frames = 60}, busy)
            .string();
    PreviewFrames keyed(FrameAccess::FromKeyframes);
    const std::shared_ptr<const PacketIndex> index = keyed.index_of(path);
    ASSERT_TRUE(index && index->complete);
    keyed.frame(path, 58, 60);
    for (const long long n : {50, 49, 20}) {
        const long long before = keyed.decoded();
        keyed.frame(path, n, 60);
        EXPECT_EQ(keyed.decoded() - before, n - index->entry_for(n).frame) << "frame " << n;
        EXPECT_LE(keyed.decoded() - before, 12) << "frame " << n;  // the writer's keyframe interval
    }
    // A step forward within the group goes on decoding.
    const long long before = keyed.decoded();
    keyed.frame(path, 21, 60);
    EXPECT_EQ(keyed.decoded() - before, 1);
}

// Until the index is built, and for a file without one, the previews read from the first frame.
TEST(PreviewFramesFromKeyframes, WithoutAnIndexReadsFromTheFirstFrame) {
    const TempDir dir;
    const std::string path = lossless_video(dir / "v.avi", 8);
    PreviewFrames plain;
    EXPECT_EQ(plain.index_of(path), nullptr);
    std::ofstream(dir / "not_a_video.avi") << "no video in here";
    PreviewFrames keyed(FrameAccess::FromKeyframes);
    const auto index = keyed.index_of((dir / "not_a_video.avi").string());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->vouched, 0);
    EXPECT_TRUE(keyed.frame((dir / "not_a_video.avi").string(), 3, 8).empty());
}

}  // namespace
}  // namespace skelvanto
