#include "video/preview_frames.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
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

// A step back costs the frames from the keyframe before the frame, not the frame's number. The
// first frame asked for in a group of pictures has the group decoded whole once more, by a
// decoder that only listens for damage.
TEST(PreviewFramesFromKeyframes, AStepBackDecodesFromTheKeyframeBefore) {
    const TempDir dir;
    const std::string path =
        test::write_test_video(dir / "v.avi", {.width = 96, .height = 64, .frames = 60}, busy)
            .string();
    PreviewFrames keyed(FrameAccess::FromKeyframes);
    const std::shared_ptr<const PacketIndex> index = keyed.index_of(path);
    ASSERT_TRUE(index && index->complete);
    std::set<long long> seen;  // the groups decoded whole, by their keyframe's frame
    const auto cost = [&](long long n) {
        const PacketIndex::Entry& e = index->entry_for(n);
        const long long end = &e == &index->entries.back() ? index->vouched : (&e + 1)->frame;
        return n - e.frame + (seen.insert(e.frame).second ? end - e.frame : 0);
    };
    for (const long long n : {58, 50, 49, 20}) {
        const long long before = keyed.decoded();
        keyed.frame(path, n, 60);
        EXPECT_EQ(keyed.decoded() - before, cost(n)) << "frame " << n;
        // Twice the writer's keyframe interval at most.
        EXPECT_LE(keyed.decoded() - before, 24) << "frame " << n;
    }
    // A step forward goes on decoding (frame 21 starts a group of its own in this video).
    const long long before = keyed.decoded();
    keyed.frame(path, 21, 60);
    EXPECT_EQ(keyed.decoded() - before, cost(21));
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

// With a frame cache, every step, around far frames and back and forth while the frames ahead
// are being decoded, past the end and on damaged files, is still the picture a read from the
// first frame gives.
TEST(PreviewFramesWithACache, EveryStepGivesWhatAReadFromTheFirstFrameGives) {
    const TempDir dir;
    const std::string xvid =
        test::write_test_video(dir / "x.avi", {.width = 96, .height = 64, .frames = 40}, busy)
            .string();
    const std::string cut =
        test::write_test_video(dir / "cut.avi", {.width = 96, .height = 64, .frames = 40}, busy)
            .string();
    test::truncate_file(cut, 0.6);
    const std::string long_gop =
        test::ffmpeg_video(dir / "long.mp4",
                           "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 -c:v libx264 "
                           "-bf 3 -g 60 -keyint_min 60 -pix_fmt yuv420p")
            .string();
    const std::string long_cut =
        test::ffmpeg_video(dir / "long_cut.mp4",
                           "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 -c:v libx264 "
                           "-bf 3 -g 60 -keyint_min 60 -pix_fmt yuv420p -movflags +faststart")
            .string();
    test::truncate_file(long_cut, 0.7);
    const struct {
        std::string path;
        long long count;
        std::vector<long long> steps;
    } cases[] = {
        {xvid, 40, {1, 30, 29, 31, 25, 40, 41, 44, 12, 13}},
        {cut, 40, {1, 20, 10, 30, 44, 5}},
        {long_gop, 130, {1, 100, 101, 99, 110, 90, 95, 55, 45, 60, 61, 130, 131, 2}},
        {long_cut, 130, {1, 50, 51, 45, 100, 95, 131, 20}},
    };
    for (const auto& c : cases) {
        PreviewFrames cached(FrameAccess::FromKeyframes);
        cached.set_cache_mb(1);
        ASSERT_NE(cached.index_of(c.path), nullptr) << c.path;
        for (const long long n : c.steps) {
            SCOPED_TRACE(c.path + ", frame " + std::to_string(n));
            PreviewFrames fresh;
            const Outcome expected = preview(fresh, c.path, n, c.count);
            const Outcome got = preview(cached, c.path, n, c.count);
            EXPECT_EQ(got.abandoned, expected.abandoned);
            EXPECT_TRUE(got.frame.empty() ? expected.frame.empty()
                                          : same_pixels(got.frame, expected.frame));
        }
    }
}

// After a preview of a far frame, steps of up to ten frames either way come from memory: the
// frames before it were decoded on the way, those after it by the decoding ahead.
TEST(PreviewFramesWithACache, StepsAroundAPreviewDecodeNothing) {
    const TempDir dir;
    const std::string path =
        test::ffmpeg_video(dir / "long.mp4",
                           "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 130 -c:v libx264 "
                           "-bf 3 -g 60 -keyint_min 60 -pix_fmt yuv420p")
            .string();
    const std::vector<cv::Mat> plain = read_all_frames(path);
    PreviewFrames cached(FrameAccess::FromKeyframes);
    cached.set_cache_mb(64);
    ASSERT_TRUE(cached.index_of(path)->complete);
    cached.frame(path, 100, 130);
    const long long decoded = cached.decoded();
    for (const long long step : {1, -1, 2, -3, 5, -6, 8, -10, 10}) {
        cached.wait_for_read_ahead();
        const long long n = 100 + step;
        EXPECT_TRUE(same_pixels(cached.frame(path, n, 130), plain[std::size_t(n - 1)]))
            << "frame " << n;
    }
    EXPECT_EQ(cached.decoded(), decoded);
    EXPECT_GE(cached.decoded_ahead(), PreviewFrames::kReadAhead);

    // Without the cache each of those steps decodes again.
    cached.set_cache_mb(0);
    cached.frame(path, 99, 130);
    EXPECT_GT(cached.decoded(), decoded);
}

}  // namespace
}  // namespace skelvanto

namespace skelvanto {
namespace {

// A still texture with a disc moving across it and a patch of fresh noise: enough change for
// every predicted frame to carry data, and no scene cut that would make the encoder start a group
// of pictures early.
void drifting(cv::Mat& frame, int index) {
    cv::RNG still(7);
    cv::Mat texture(frame.size(), CV_8UC3);
    still.fill(texture, cv::RNG::UNIFORM, 0, 60);
    frame -= texture;
    test::moving_disc(frame, index);
    cv::RNG fresh(index);
    const cv::Rect patch(0, 0, frame.cols / 3, frame.rows / 3);
    cv::Mat noise(patch.size(), CV_8UC3);
    fresh.fill(noise, cv::RNG::UNIFORM, 0, 25);
    frame(patch) -= noise;
}

// Videos of 90 frames with damaged bytes: the kind of file, and where the damage lies.
struct Damage {
    const char* name;
    // The packet to damage, among the video's packets in file order.
    std::function<long long(const PacketIndex&)> packet;
};

long long keyframe_packet(const PacketIndex& index, int k) {  // k from 0; -1: the last one
    const std::size_t e = k < 0 ? index.entries.size() - 1 : std::size_t(k);
    return index.entries.at(e).packet;
}

// The biggest predicted packet of the fourth group of pictures.
long long predicted_packet(const PacketIndex& index) {
    long long best = -1;
    for (long long p = index.entries.at(3).packet + 1; p < index.entries.at(4).packet; ++p) {
        if (best < 0 || index.packets[std::size_t(p)].size > index.packets[std::size_t(best)].size)
            best = p;
    }
    return best;
}

const Damage kDamages[] = {
    {"the second keyframe", [](const PacketIndex& i) { return keyframe_packet(i, 1); }},
    {"the third keyframe", [](const PacketIndex& i) { return keyframe_packet(i, 2); }},
    {"the last keyframe", [](const PacketIndex& i) { return keyframe_packet(i, -1); }},
    {"a predicted frame", predicted_packet},
};

// 24 bytes inverted in the middle of the packet's data.
void damage_packet(const std::string& path, const PacketIndex::Packet& packet) {
    ASSERT_GE(packet.size, 48);
    test::flip_bytes(path, std::uintmax_t(packet.pos + packet.size / 2 - 12), 24);
}

// The frame (from 1) that shows the packet's picture.
long long frame_of_packet(const PacketIndex& index, long long packet) {
    const std::int64_t pts = index.packets[std::size_t(packet)].pts;
    return std::lower_bound(index.frame_pts.begin(), index.frame_pts.end(), pts) -
           index.frame_pts.begin() + 1;
}

// A video with damaged bytes inside one packet: every preview, reached by any jump, is the
// picture that reading the damaged file in order gives, whatever the decoder makes of the damage
// when it starts at a keyframe.
//
// Reading in order is itself not always the same around the damage: the decoder's frame threads
// may take a repaired picture as a reference before or after the repair is done. So frames
// outside the damaged group of pictures are compared with a sequential read pixel for pixel, and
// each frame of the damaged group must either be that very picture (where the decoder does not
// notice the damage, and conceals nothing) or be read from the first frame on, as every
// sequential read is: a fresh preview of it then costs at least its number of decoded frames,
// where decoding from its keyframe would cost at most twice the group's length.
TEST(PreviewFramesFromKeyframes, ADamagedPacketGivesWhatReadingInOrderGives) {
    const TempDir dir;
    const struct {
        const char* name;
        std::function<std::string(const std::string& stem)> make;
    } kinds[] = {
        {"XVID AVI",
         [&](const std::string& stem) {
             return test::write_test_video(dir / (stem + ".avi"),
                                           {.width = 96, .height = 64, .frames = 90, .fps = 25},
                                           drifting)
                 .string();
         }},
        {"MPEG-4 MP4",
         [&](const std::string& stem) {
             return test::write_test_video(
                        dir / (stem + ".mp4"),
                        {.width = 96, .height = 64, .frames = 90, .fps = 25, .fourcc = "mp4v"},
                        drifting)
                 .string();
         }},
        {"H.264 MP4 with B-frames",
         [&](const std::string& stem) {
             return test::ffmpeg_video(dir / (stem + ".mp4"),
                                       "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 90 "
                                       "-c:v libx264 -bf 3 -g 15 -pix_fmt yuv420p")
                 .string();
         }},
    };
    int made = 0;
    for (const auto& kind : kinds) {
        for (const Damage& damage : kDamages) {
            SCOPED_TRACE(std::string(kind.name) + ", damage in " + damage.name);
            const std::string path = kind.make("v" + std::to_string(made++));
            const PacketIndex clean = build_packet_index(path);
            ASSERT_TRUE(clean.complete) << clean.doubt;
            ASSERT_GE(clean.entries.size(), 5u);
            const long long packet = damage.packet(clean);
            damage_packet(path, clean.packets[std::size_t(packet)]);
            const long long hit = frame_of_packet(clean, packet);
            // The damaged group's frames: from its keyframe's frame to the next keyframe's.
            const auto& entries = clean.entries;
            const long long group = std::upper_bound(entries.begin(), entries.end(), packet,
                                                     [](long long p, const PacketIndex::Entry& e) {
                                                         return p < e.packet;
                                                     }) -
                                    entries.begin() - 1;
            const long long first = entries[std::size_t(group)].frame + 1;
            const long long last = std::size_t(group + 1) < entries.size()
                                       ? entries[std::size_t(group + 1)].frame
                                       : 90;
            const auto in_group = [&](long long n) { return n >= first && n <= last; };

            std::vector<cv::Mat> reads;
            VideoReader reader(path);
            for (long long n = 1; n <= 90; ++n)
                reads.push_back(reader.read_next());

            // Without the frame cache and with it (its group check runs beside the decoding).
            for (const long long cache_mb : {0LL, 16LL}) {
                SCOPED_TRACE("preview.cache_mb " + std::to_string(cache_mb));
                PreviewFrames keyed(FrameAccess::FromKeyframes);
                keyed.set_cache_mb(cache_mb);
                const std::shared_ptr<const PacketIndex> index = keyed.index_of(path);
                ASSERT_TRUE(index && index->complete) << "the damage is inside the data";
                // A jump past the damage and back into it, then every frame backwards.
                std::vector<long long> steps = {75,  61,      std::min(hit + 14, 90LL),
                                                hit, hit - 1, hit + 1};
                for (long long n = 90; n >= 1; --n)
                    steps.push_back(n);
                std::string wrong;
                for (const long long n : steps) {
                    if (n < 1)
                        continue;
                    const Outcome got = preview(keyed, path, n, 90);
                    const cv::Mat& expected = reads[std::size_t(n - 1)];
                    if (got.abandoned || got.frame.empty() ||
                        (!in_group(n) && !same_pixels(got.frame, expected)))
                        wrong += " " + std::to_string(n);
                }
                EXPECT_EQ(wrong, "")
                    << "frames unlike the sequential read, damage at frame " << hit;

                std::string from_keyframe;
                for (long long n = first; n <= last; ++n) {
                    PreviewFrames fresh(FrameAccess::FromKeyframes);
                    fresh.set_cache_mb(cache_mb);
                    fresh.index_of(path);
                    const cv::Mat got = fresh.frame(path, n, 90);
                    if (fresh.decoded() < n && !same_pixels(got, reads[std::size_t(n - 1)]))
                        from_keyframe += " " + std::to_string(n);
                }
                EXPECT_EQ(from_keyframe, "")
                    << "frames of the damaged group decoded from its keyframe";

                // Two groups of pictures away from the damage, a frame still costs only the frames
                // from its keyframe.
                for (const long long away : {group - 2, group + 2}) {
                    if (away < 0 || away >= static_cast<long long>(entries.size()))
                        continue;
                    const long long n = entries[std::size_t(away)].frame + 2;
                    SCOPED_TRACE("away, frame " + std::to_string(n));
                    const long long before = keyed.decoded();
                    ASSERT_TRUE(same_pixels(keyed.frame(path, n, 90), reads[std::size_t(n - 1)]));
                    EXPECT_LE(keyed.decoded() - before, 2);
                }
            }
        }
    }
}

}  // namespace
}  // namespace skelvanto
