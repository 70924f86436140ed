#include "video/keyframe_reader.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/packet_index.h"
#include "video/video_reader.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::same_pixels;

// A textured background with a moving disc and fresh noise in every frame, so that every
// predicted frame carries real changes and no two frames are alike.
void noisy_scene(cv::Mat& frame, int index) {
    cv::RNG rng(1000 + index);
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
    frame -= noise;
    test::numbered_frames(frame, index);
    test::moving_disc(frame, index);
    frame(cv::Rect(0, 0, frame.cols / 3, frame.rows / 3)) -=
        noise(cv::Rect(0, 0, frame.cols / 3, frame.rows / 3));
}

// Every read a cv::VideoCapture makes from the first frame, with a few more past the end.
std::vector<cv::Mat> sequential_reads(const fs::path& path, int extra = 3) {
    std::vector<cv::Mat> reads;
    VideoReader reader(path.string());
    int misses = 0;
    while (misses < extra) {
        reads.push_back(reader.read_next());
        misses = reads.back().empty() ? misses + 1 : 0;
    }
    return reads;
}

long long delivered(const std::vector<cv::Mat>& reads) {
    long long n = 0;
    for (const cv::Mat& m : reads)
        n += m.empty() ? 0 : 1;
    return n;
}

const char* const kLavfiSource = "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 40 ";

struct VideoKind {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    bool whole;  // the index serves every frame; else none (the file is damaged)
};

fs::path opencv_video(const fs::path& path, int width, int height, const char* fourcc,
                      int frames = 40) {
    return test::write_test_video(
        path, {.width = width, .height = height, .frames = frames, .fps = 25, .fourcc = fourcc},
        noisy_scene);
}

const VideoKind kKinds[] = {
    {"XVID AVI as the program writes it",
     [](const fs::path& d) { return opencv_video(d / "xvid.avi", 96, 64, "XVID"); }, true},
    {"XVID AVI of an odd size",
     [](const fs::path& d) { return opencv_video(d / "odd.avi", 75, 53, "XVID"); }, true},
    {"MPEG-4 MP4 written by OpenCV",
     [](const fs::path& d) { return opencv_video(d / "mp4v.mp4", 96, 64, "mp4v"); }, true},
    {"MPEG-4 MP4 with B-frames",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "mpeg4.mp4",
                                   std::string(kLavfiSource) + "-c:v mpeg4 -bf 2 -g 12 -q:v 4");
     },
     true},
    {"H.264 MP4 with B-frames",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "h264.mp4", std::string(kLavfiSource) +
                                                       "-c:v libx264 -bf 3 -g 15 -pix_fmt yuv420p");
     },
     true},
    {"H.264 MP4 with open GOPs",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "open.mp4",
                                   std::string(kLavfiSource) +
                                       "-c:v libx264 -bf 3 -g 10 -x264-params open-gop=1 "
                                       "-pix_fmt yuv420p");
     },
     true},
    {"H.264 MP4 of an odd size, BT.709 colours",
     [](const fs::path& d) {
         return test::ffmpeg_video(
             d / "odd709.mp4",
             "-f lavfi -i testsrc2=size=75x53:rate=25 -frames:v 40 -c:v libx264 -bf 2 -g 12 "
             "-pix_fmt yuv444p -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
             "-color_range tv");
     },
     true},
    {"H.264 MP4 with a variable frame rate",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "vfr.mp4",
                                   std::string(kLavfiSource) +
                                       "-vf \"setpts='N/25/TB+gte(N,20)*0.8/TB'\" -fps_mode vfr "
                                       "-c:v libx264 -bf 2 -g 8 -pix_fmt yuv420p");
     },
     true},
    {"XVID AVI cut short",
     [](const fs::path& d) {
         const fs::path p = opencv_video(d / "cut.avi", 96, 64, "XVID");
         test::truncate_file(p, 0.7);
         return p;
     },
     false},
    {"H.264 MP4 cut short",
     [](const fs::path& d) {
         const fs::path p = test::ffmpeg_video(
             d / "cut.mp4", std::string(kLavfiSource) +
                                "-c:v libx264 -bf 3 -g 12 -pix_fmt yuv420p -movflags +faststart");
         test::truncate_file(p, 0.7);
         return p;
     },
     false},
    {"XVID AVI whose header claims fewer frames",
     [](const fs::path& d) {
         const fs::path p = opencv_video(d / "fewer.avi", 96, 64, "XVID");
         test::claim_in_avi_header(p, {.frame_count = 25});
         return p;
     },
     true},
    {"XVID AVI whose header claims more frames",
     [](const fs::path& d) {
         const fs::path p = opencv_video(d / "more.avi", 96, 64, "XVID");
         test::claim_in_avi_header(p, {.frame_count = 60});
         return p;
     },
     true},
};

// The proof that decoding from keyframes is exact: every frame the index vouches for, asked
// for backwards (a seek for each) and then forwards (decoding on), is the very picture that
// reading from the first frame gives; past the last frame nothing can be read either way.
TEST(KeyframeReader, EveryFrameIsTheOneASequentialReadGives) {
    const test::TempDir dir;
    for (const VideoKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = kind.make(dir.path());
        const std::vector<cv::Mat> reads = sequential_reads(path);
        const long long frames = delivered(reads);
        ASSERT_GT(frames, 10);
        auto index = std::make_shared<const PacketIndex>(build_packet_index(path.string()));
        if (!kind.whole) {
            EXPECT_EQ(index->vouched, 0);
            EXPECT_FALSE(index->complete);
            EXPECT_FALSE(index->doubt.empty());
            continue;
        }
        EXPECT_TRUE(index->complete) << index->doubt;
        EXPECT_EQ(index->vouched, frames) << index->doubt;
        EXPECT_GT(index->entries.size(), 2u);

        KeyframeReader reader(path.string(), index);
        std::vector<long long> order;
        for (long long n = index->vouched; n >= 1; --n)
            order.push_back(n);
        for (long long n = 1; n <= index->vouched; ++n)
            order.push_back(n);
        for (const long long n : order) {
            const std::optional<cv::Mat> frame = reader.frame(n);
            ASSERT_TRUE(frame.has_value()) << "frame " << n;
            ASSERT_TRUE(same_pixels(*frame, reads[std::size_t(n - 1)])) << "frame " << n;
        }
        EXPECT_TRUE(reader.ends_after_last_frame());
        for (std::size_t i = std::size_t(index->vouched); i < reads.size(); ++i)
            EXPECT_TRUE(reads[i].empty()) << "read " << i + 1;
        EXPECT_FALSE(reader.frame(index->vouched + 1).has_value());
    }
}

// The times as written: 25 frames per second with a pause of 0.8 s before frame 20 (from 0),
// stored by the MP4 muxer in its own time base; B-frames make the file order differ from the
// order the frames are shown in.
TEST(FrameTimes, VariableFrameRateAsWritten) {
    const test::TempDir dir;
    const fs::path path = test::ffmpeg_video(
        dir / "vfr.mp4", std::string(kLavfiSource) +
                             "-vf \"setpts='N/25/TB+gte(N,20)*0.8/TB'\" -fps_mode vfr "
                             "-c:v libx264 -bf 2 -g 8 -pix_fmt yuv420p");
    const std::vector<double> times = frame_times_s(path.string());
    ASSERT_EQ(times.size(), 40u);
    for (int n = 0; n < 40; ++n)
        EXPECT_NEAR(times[std::size_t(n)], n / 25.0 + (n >= 20 ? 0.8 : 0.0), 1e-9) << "frame " << n;
}

// Times only for a file whose order is known: none for a damaged one.
TEST(FrameTimes, NoneForADamagedFile) {
    const test::TempDir dir;
    const fs::path path = opencv_video(dir / "cut.avi", 96, 64, "XVID");
    EXPECT_EQ(frame_times_s(path.string()).size(), 40u);
    test::truncate_file(path, 0.7);
    EXPECT_TRUE(frame_times_s(path.string()).empty());
    EXPECT_TRUE(frame_times_s((dir / "none.avi").string()).empty());
}

}  // namespace
}  // namespace skelvanto
