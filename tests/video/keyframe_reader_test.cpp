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

// Long groups of pictures, where fast decoding passes over unreferenced pictures on the way to a
// far frame: B-frames that are references (a pyramid) and ones that are not, plain and open GOPs.
const VideoKind kLongGroups[] = {
    {"H.264 MP4, long GOPs, B-frame pyramid",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "long.mp4",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 "
                                   "-c:v libx264 -bf 3 -b_strategy 0 -g 60 -keyint_min 60 "
                                   "-x264-params b-pyramid=normal -pix_fmt yuv420p");
     },
     true},
    {"H.264 MP4, long open GOPs",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "long_open.mp4",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 "
                                   "-c:v libx264 -bf 2 -g 50 -keyint_min 50 "
                                   "-x264-params open-gop=1 -pix_fmt yuv420p");
     },
     true},
    {"MPEG-4 MP4, long GOPs with B-frames",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "long_mpeg4.mp4",
                                   "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 "
                                   "-c:v mpeg4 -bf 2 -g 60 -q:v 4");
     },
     true},
};

// Fast decoding and kept pictures are no other way to the pictures: far jumps into long groups
// (passing over pictures), steps back and forth around them (kept ones, with a budget small
// enough to drop some), decoding ahead and the end of the file all give what a sequential read
// gives, on every kind of file the plain reader is proved on.
TEST(KeyframeReader, FastDecodingAndKeptPicturesGiveTheSamePictures) {
    const test::TempDir dir;
    std::vector<const VideoKind*> kinds;
    for (const VideoKind& kind : kKinds)
        kinds.push_back(&kind);
    for (const VideoKind& kind : kLongGroups)
        kinds.push_back(&kind);
    for (const VideoKind* kind : kinds) {
        if (!kind->whole)
            continue;
        SCOPED_TRACE(kind->name);
        const fs::path path = kind->make(dir.path());
        const std::vector<cv::Mat> reads = sequential_reads(path);
        auto index = std::make_shared<const PacketIndex>(build_packet_index(path.string()));
        ASSERT_EQ(index->vouched, delivered(reads)) << index->doubt;
        const long long last = index->vouched;

        KeyframeReader reader(path.string(), index);
        reader.set_fast(true);
        // Room for about a dozen pictures of this size.
        const std::size_t budget = std::size_t(reads[0].total()) * 3 / 2 * 12;
        reader.keep_frames(budget);
        std::vector<long long> order = {last, last - 1, last - 20, last / 2, last / 2 + 3};
        for (const long long step : {1, -1, 2, -2, 5, -5, 10, -10, 7})
            order.push_back(last / 2 + step);
        for (long long n = last; n >= 1; n -= 3)
            order.push_back(n);
        std::string wrong;
        for (const long long n : order) {
            const std::optional<cv::Mat> frame = reader.frame(n);
            if (!frame || !same_pixels(*frame, reads[std::size_t(n - 1)]))
                wrong += " " + std::to_string(n);
            EXPECT_LE(reader.kept_bytes(), budget);
            while (reader.decode_ahead(n + 4)) {
            }
        }
        EXPECT_EQ(wrong, "") << "frames unlike the sequential read";
        EXPECT_TRUE(reader.ends_after_last_frame());
        EXPECT_FALSE(reader.frame(last + 1).has_value());
    }
}

// On the way to a far frame only what it needs is decoded, and the frames around it are kept:
// the last stretch before it whole, and the frames decoded ahead after it.
TEST(KeyframeReader, AFarFrameDecodesLessAndKeepsItsNeighbours) {
    const test::TempDir dir;
    for (const VideoKind& kind : kLongGroups) {
        SCOPED_TRACE(kind.name);
        const fs::path path = kind.make(dir.path());
        auto index = std::make_shared<const PacketIndex>(build_packet_index(path.string()));
        ASSERT_TRUE(index->complete) << index->doubt;
        // The last frame of the second group, far from its keyframe.
        ASSERT_GE(index->entries.size(), 3u);
        const long long n = index->entries[2].frame;
        const long long from_key = n - index->entries[1].frame;
        ASSERT_GT(from_key, 2 * KeyframeReader::kFullStretch);

        const auto cost = [&](bool fast) {
            KeyframeReader reader(path.string(), index);
            reader.set_fast(fast);
            reader.frame(index->entries[1].frame + 1);  // the group's check is paid here
            const long long before = reader.decoded();
            EXPECT_TRUE(reader.frame(n).has_value());
            return reader.decoded() - before;
        };
        EXPECT_EQ(cost(false), from_key - 1);
        EXPECT_LT(cost(true), from_key - 1);

        KeyframeReader reader(path.string(), index);
        reader.set_fast(true);
        reader.keep_frames(std::size_t(1) << 30);
        const long long m = n - 5;  // room after it to decode ahead within the group
        ASSERT_TRUE(reader.frame(m).has_value());
        for (long long k = m - KeyframeReader::kFullStretch; k <= m; ++k)
            EXPECT_TRUE(reader.is_kept(k)) << "frame " << k;
        while (reader.decode_ahead(m + 10)) {
        }
        // Decoding ahead stops at the end of the group.
        for (long long k = m + 1; k <= m + 10; ++k)
            EXPECT_EQ(reader.is_kept(k), k <= n) << "frame " << k;
        const long long before = reader.decoded();
        for (long long k = m - 10; k <= n; ++k)
            EXPECT_TRUE(reader.frame(k).has_value());
        EXPECT_EQ(reader.decoded(), before) << "kept frames are not decoded again";
    }
}

// A frame served from the kept pictures while the decoder is elsewhere still gets its
// neighbours decoded ahead: the decoder starts again at their keyframe, once, and every picture
// is the sequential read's.
TEST(KeyframeReader, DecodingAheadStartsAgainWhereTheDecoderIsNot) {
    const test::TempDir dir;
    for (const VideoKind& kind : kLongGroups) {
        SCOPED_TRACE(kind.name);
        const fs::path path = kind.make(dir.path());
        const std::vector<cv::Mat> reads = sequential_reads(path);
        auto index = std::make_shared<const PacketIndex>(build_packet_index(path.string()));
        ASSERT_GE(index->entries.size(), 3u);
        KeyframeReader reader(path.string(), index);
        reader.set_fast(true);
        reader.keep_frames(std::size_t(1) << 30);
        // Well inside the second group, with room for ten frames after it.
        const long long a = index->entries[1].frame + 2 * KeyframeReader::kFullStretch;
        ASSERT_LT(a + 10, index->entries[2].frame);
        ASSERT_TRUE(reader.frame(a).has_value());
        ASSERT_TRUE(reader.frame(index->entries[2].frame + 5).has_value());
        ASSERT_TRUE(reader.frame(a).has_value());  // kept: the decoder stays in the third group
        EXPECT_FALSE(reader.is_kept(a + 1));
        while (reader.decode_ahead(a + 10)) {
        }
        std::string wrong;
        const long long before = reader.decoded();
        for (long long k = a - 10; k <= a + 10; ++k) {
            EXPECT_TRUE(reader.is_kept(k)) << "frame " << k;
            const std::optional<cv::Mat> frame = reader.frame(k);
            if (!frame || !same_pixels(*frame, reads[std::size_t(k - 1)]))
                wrong += " " + std::to_string(k);
        }
        EXPECT_EQ(wrong, "") << "frames unlike the sequential read";
        EXPECT_EQ(reader.decoded(), before) << "kept frames are not decoded again";
    }
}

// Only the frames near the one asked for are kept, and a small budget keeps the nearest.
TEST(KeyframeReader, TheBudgetDropsTheFarthestFramesFirst) {
    const test::TempDir dir;
    const fs::path path = kLongGroups[0].make(dir.path());
    auto index = std::make_shared<const PacketIndex>(build_packet_index(path.string()));
    KeyframeReader reader(path.string(), index);
    reader.keep_frames(std::size_t(1) << 30);
    ASSERT_TRUE(reader.frame(30).has_value());
    // Of the frames on the way, those a step from it.
    std::string near;
    for (long long k = 1; k <= 30; ++k)
        near += reader.is_kept(k) ? "+" : ".";
    EXPECT_EQ(near, ".............+++++++++++++++++");
    const std::size_t each = reader.kept_bytes() / (KeyframeReader::kFullStretch + 1);
    ASSERT_GT(each, 0u);
    ASSERT_TRUE(reader.frame(25).has_value());
    reader.keep_frames(each * 9 + each / 2);  // room for 9
    std::string kept;
    for (long long k = 1; k <= 30; ++k)
        kept += reader.is_kept(k) ? "+" : ".";
    EXPECT_EQ(kept, "....................+++++++++.");
    EXPECT_LE(reader.kept_bytes(), each * 9 + each / 2);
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
