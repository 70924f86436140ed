// The sequential reader and the video writer that a run uses instead of OpenCV's video file
// libraries, held against cv::VideoCapture and cv::VideoWriter on the FFmpeg backend.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "common/whole_file.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/video_reader.h"
#include "video/video_writer.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// Fresh noise over a moving disc and the frame's number, so that every frame differs and every
// predicted frame carries real changes.
void noisy_scene(cv::Mat& frame, int index) {
    // The seed depends on the index alone, so drawing the same index again on an equal frame gives
    // the same noise.
    cv::RNG rng(500 + index);
    cv::Mat noise(frame.size(), CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
    // The noise runs from 0 to 39, since the upper bound of a uniform fill is exclusive.
    // Subtraction on 8-bit pixels stops at 0, so dark areas don't wrap round to bright ones.
    frame -= noise;
    test::numbered_frames(frame, index);
    test::moving_disc(frame, index);
}

// The 30 frames set here must match the count that the reader test expects for undamaged files.
fs::path opencv_video(const fs::path& path, int width, int height, const char* fourcc) {
    return test::write_test_video(
        path, {.width = width, .height = height, .frames = 30, .fps = 25, .fourcc = fourcc},
        noisy_scene);
}

// This asks for 30 frames, like opencv_video, so one expected count serves both sources. The
// trailing space lets each case append its codec options directly.
const char* const kLavfi = "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 30 ";

struct ReadCase {
    const char* name;
    // Builds the file inside the given folder and returns its path. It runs only when the case's
    // turn comes, so each case can have a temporary folder of its own.
    std::function<fs::path(const fs::path& dir)> make;
};

const ReadCase kReadCases[] = {
    {"XVID AVI", [](const fs::path& d) { return opencv_video(d / "xvid.avi", 96, 64, "XVID"); }},
    {"MJPG AVI", [](const fs::path& d) { return opencv_video(d / "mjpg.avi", 96, 64, "MJPG"); }},
    {"XVID AVI of an odd size",
     [](const fs::path& d) { return opencv_video(d / "odd.avi", 75, 53, "XVID"); }},
    {"H.264 MP4 with B-frames",
     [](const fs::path& d) {
         return test::ffmpeg_video(
             d / "h264.mp4", std::string(kLavfi) + "-c:v libx264 -bf 3 -g 15 -pix_fmt yuv420p");
     }},
    {"H.264 MP4, BT.709 full range 4:4:4",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "709.mp4", std::string(kLavfi) +
                                                      "-c:v libx264 -bf 2 -pix_fmt yuv444p "
                                                      "-colorspace bt709 -color_range pc");
     }},
    {"H.264 MP4 turned by its display matrix",
     [](const fs::path& d) {
         return test::ffmpeg_video(d / "turned.mp4", std::string(kLavfi) +
                                                         "-c:v libx264 -pix_fmt yuv420p "
                                                         "-metadata:s:v:0 rotate=90");
     }},
    {"XVID AVI cut short",
     [](const fs::path& d) {
         const fs::path p = opencv_video(d / "cut.avi", 96, 64, "XVID");
         test::truncate_file(p, 0.6);
         return p;
     }},
    {"XVID AVI whose header claims fewer frames",
     [](const fs::path& d) {
         const fs::path p = opencv_video(d / "fewer.avi", 96, 64, "XVID");
         // 30 frames are written but the header is made to say 25. What the reader reports and
         // delivers is then held against VideoCapture alone, not against a fixed number.
         test::claim_in_avi_header(p, {.frame_count = 25});
         return p;
     }},
    {"H.264 MP4 with damaged bytes",
     [](const fs::path& d) {
         const fs::path p = test::ffmpeg_video(
             d / "flipped.mp4", std::string(kLavfi) + "-c:v libx264 -bf 2 -pix_fmt yuv420p");
         // The offset comes from the finished file's size, so the damage starts at the middle
         // however large the encoder made the file.
         test::flip_bytes(p, fs::file_size(p) / 2, 64);
         return p;
     }},
    {"not a video",
     [](const fs::path& d) {
         // The unnamed stream is destroyed at the end of this statement, which flushes and closes
         // the file before its path is handed back.
         std::ofstream(d / "text.avi") << "no video here";
         return d / "text.avi";
     }},
};

TEST(SequentialReader, GivesTheFramesAndPropertiesOfVideoCapture) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = c.make(dir.path());
        VideoReader ours(path.string());
        cv::VideoCapture theirs(path.string(), cv::CAP_FFMPEG);
        // Both may refuse the file, as with the text file. The case still goes on, so properties
        // and reads must agree for an unopened reader too.
        ASSERT_EQ(ours.is_open(), theirs.isOpened());
        const std::pair<VideoProperty, int> properties[] = {
            {VideoProperty::FrameCount, cv::CAP_PROP_FRAME_COUNT},
            {VideoProperty::Fps, cv::CAP_PROP_FPS},
            {VideoProperty::Width, cv::CAP_PROP_FRAME_WIDTH},
            {VideoProperty::Height, cv::CAP_PROP_FRAME_HEIGHT},
        };
        // The values are compared exactly, with no tolerance: a frame rate that differs only by
        // rounding counts as a failure.
        for (const auto& [mine, cv_id] : properties)
            EXPECT_EQ(ours.property(mine), theirs.get(cv_id)) << "property " << cv_id;
        // Every read, and a few past the last frame.
        int delivered = 0;
        // Only empty reads in a row count as misses, so a gap in a damaged file doesn't end the
        // comparison early. A file of 30 frames takes 33 reads, and one that never opened takes 3.
        for (int misses = 0, n = 1; misses < 3; ++n) {
            cv::Mat expected;
            theirs.read(expected);
            const cv::Mat frame = ours.read_next();
            // This also has to hold when both pictures are empty, which is how the reads past the
            // end pass. A picture on one side only is a mismatch and stops the test.
            ASSERT_TRUE(test::same_pixels(frame, expected)) << "read " << n;
            misses = frame.empty() ? misses + 1 : 0;
            delivered += frame.empty() ? 0 : 1;
        }
        const std::string name = c.name;
        // The cases without a fixed count are recognised by words in their names, so renaming a
        // case can switch this check on or off. It catches both readers agreeing on too few
        // frames, which the comparison above can't see.
        if (ours.is_open() && name.find("damaged") == std::string::npos &&
            name.find("short") == std::string::npos && name.find("fewer") == std::string::npos)
            EXPECT_EQ(delivered, 30);
    }
}

struct WriteCase {
    const char* name;
    const char* fourcc;
    double fps;
    cv::Size size;
    bool inside_larger;  // frames cut from a larger picture: rows not continuous
    // Frame 7 is swapped for one that is two rows taller than the size the writers were opened
    // with.
    bool one_of_another_size;
};

const WriteCase kWriteCases[] = {
    {"XVID as runs write it", "XVID", 30, {96, 64}, false, false},
    {"XVID at 12.5 fps, odd sides", "XVID", 12.5, {97, 65}, false, false},
    {"XVID of crops of a larger frame", "XVID", 25, {80, 48}, true, false},
    {"XVID with a frame of another size among them", "XVID", 25, {96, 64}, false, true},
    {"MJPG", "MJPG", 25, {96, 64}, false, false},
    {"FFV1, lossless", "FFV1", 25, {96, 64}, false, false},
    {"HuffYUV, lossless", "HFYU", 25, {96, 64}, false, false},
    {"PNG frames", "MPNG", 25, {96, 64}, false, false},
};

TEST(VideoFileWriter, WritesTheBytesOfVideoWriter) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string mine = (dir.path() / "mine.avi").string();
        const std::string theirs_path = (dir.path() / "theirs.avi").string();
        const int fourcc =
            cv::VideoWriter::fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        // The one code opens both writers below, so the two ways of packing the four letters must
        // agree first.
        ASSERT_EQ(fourcc,
                  VideoFileWriter::fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
        VideoFileWriter ours;
        ASSERT_TRUE(ours.open(mine, fourcc, c.fps, c.size));
        cv::VideoWriter theirs(theirs_path, cv::CAP_FFMPEG, fourcc, c.fps, c.size);
        ASSERT_TRUE(theirs.isOpened());
        for (int i = 0; i < 26; ++i) {
            // For the 80x48 case the picture drawn is 117x59. The crop below takes columns 5 to 84
            // and rows 3 to 50, so each row holds 240 bytes of picture but the next starts 351
            // bytes on. A writer that ignored the row step would produce skewed pictures.
            const cv::Size drawn =
                c.inside_larger ? cv::Size(c.size.width + 37, c.size.height + 11) : c.size;
            cv::Mat frame(drawn, CV_8UC3, cv::Scalar::all(255));
            noisy_scene(frame, i);
            if (c.inside_larger)
                frame = frame(cv::Rect(cv::Point(5, 3), c.size));
            if (c.one_of_another_size && i == 7)
                frame = cv::Mat(c.size.height + 2, c.size.width, CV_8UC3, cv::Scalar(9, 9, 9));
            // Both writers get the same Mat, so any difference between the files comes from the
            // writing and not from the drawing.
            ours.write(frame);
            theirs.write(frame);
        }
        // Both files must be closed before they are read, because an AVI gets its index and final
        // header values only on closing.
        ours.release();
        theirs.release();
        const std::string bytes = read_whole_file(mine);
        // Two empty or nearly empty files would also compare equal, so a minimum size is required
        // first.
        EXPECT_GT(bytes.size(), 1000u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both binary files into the
        // log.
        EXPECT_TRUE(bytes == read_whole_file(theirs_path)) << "the files differ";
        // All 26 frames are offered in every case. Where frame 7 has another size it must be left
        // out and the rest kept, which gives 25.
        EXPECT_EQ(test::playable_frames(mine), c.one_of_another_size ? 25 : 26);
    }
}

TEST(VideoFileWriter, RefusesWhatVideoWriterRefuses) {
    test::TempDir dir;
    const int xvid = VideoFileWriter::fourcc('X', 'V', 'I', 'D');
    struct Refusal {
        const char* name;
        std::string path;
        double fps;
        cv::Size size;
    };
    // Each entry spoils one argument and keeps the others usable, so a refusal can be traced to
    // that argument.
    const Refusal refusals[] = {
        {"a missing folder", (dir.path() / "missing" / "x.avi").string(), 25, {64, 48}},
        {"a frame rate of 0", (dir.path() / "x.avi").string(), 0, {64, 48}},
        {"a frame of one pixel's width", (dir.path() / "x.avi").string(), 25, {1, 48}},
        {"an unknown container", (dir.path() / "x.nosuchformat").string(), 25, {64, 48}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        VideoFileWriter ours;
        EXPECT_FALSE(ours.open(r.path, xvid, r.fps, r.size));
        EXPECT_FALSE(ours.is_open());
        // OpenCV gets the same arguments, so the test also notices if it starts to accept one of
        // these cases and the two no longer match.
        cv::VideoWriter theirs(r.path, cv::CAP_FFMPEG, xvid, r.fps, r.size);
        EXPECT_FALSE(theirs.isOpened());
    }
}

}  // namespace
}  // namespace skelvanto
