/*
 * Checks that reading frames ahead and writing them behind, each through a worker, changes neither
 * the pictures nor their order. ReadAhead borrows a VideoReader, hands out frames through next(),
 * and must be destroyed before the test uses that reader again. WriteBehind is opened, fed and
 * then either finished or simply left, after which its file is read back. The round trips use
 * lossless FFV1, so frames can be compared pixel for pixel.
 */
#include "video/frame_threads.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/video_reader.h"

namespace skelvanto {
namespace {

using test::TempDir;

using test::numbered_frames;
using test::read_all_frames;
using test::same_pixels;

TEST(ReadAhead, GivesTheFramesOfAPlainReadAndNoneBeyondItsCount) {
    const TempDir dir;
    const std::string path =
        test::write_test_video(dir / "v.avi", {.frames = 10, .fourcc = "FFV1"}, numbered_frames);
    const std::vector<cv::Mat> plain = read_all_frames(path);
    ASSERT_EQ(plain.size(), 10u);

    const struct {
        long long count;
        int delivered;  // frames that exist among the first `count`
    } cases[] = {{10, 10}, {4, 4}, {1, 1}, {13, 10}};
    // With a count of 13 on the 10-frame file, the last three calls must come back empty. With 4,
    // the reader must afterwards deliver plain[4], the fifth frame.
    for (const auto& c : cases) {
        VideoReader reader(path);
        {
            ReadAhead ahead(reader, c.count, 2);
            for (long long i = 0; i < c.count; ++i) {
                const cv::Mat frame = ahead.next();
                // This test also guards the index: plain has 10 entries, so calls 10 to 12 of the
                // last case must not look into it.
                if (i < c.delivered) {
                    EXPECT_TRUE(same_pixels(frame, plain[i]))
                        << "count " << c.count << ", frame " << i;
                } else {
                    EXPECT_TRUE(frame.empty()) << "count " << c.count << ", frame " << i;
                }
            }
            EXPECT_TRUE(ahead.next().empty()) << "count " << c.count;
        }
        // The worker stopped at its count: the reader goes on with the next frame.
        const cv::Mat after = reader.read_next();
        if (c.count < 10) {
            EXPECT_TRUE(same_pixels(after, plain[c.count])) << "count " << c.count;
        } else {
            EXPECT_TRUE(after.empty()) << "count " << c.count;
        }
    }
}

TEST(ReadAhead, StopsWhenLeftEarly) {
    const TempDir dir;
    const std::string path =
        test::write_test_video(dir / "v.avi", {.frames = 30, .fourcc = "FFV1"}, numbered_frames);
    VideoReader reader(path);
    {
        ReadAhead ahead(reader, 30, 3);
        EXPECT_FALSE(ahead.next().empty());
    }  // an abandoned run: the destructor must end the worker without waiting for the rest
    // At most the frame taken and the `depth` frames ahead of it were read.
    int left = 0;
    for (cv::Mat f = reader.read_next(); !f.empty(); f = reader.read_next())
        ++left;
    // That is 25 of 30: one frame taken, three ahead and one more as allowance. A worker that had
    // read to the end would leave 0.
    EXPECT_GE(left, 30 - 1 - 3 - 1);
}

TEST(WriteBehind, WritesEveryFrameInOrderAlsoWhenLeftWithoutFinish) {
    const TempDir dir;
    std::vector<cv::Mat> given;
    for (int i = 0; i < 9; ++i) {
        // A new Mat is needed on each pass, because copies of a Mat share their pixels. With a
        // single buffer, all nine entries would show the last frame.
        cv::Mat frame(48, 64, CV_8UC3);
        numbered_frames(frame, i);
        given.push_back(frame);
    }
    // In the second pass finish() is never called, so the destructor alone has to write what is
    // waiting and close the file.
    for (const bool finished : {true, false}) {
        const std::string path = (dir / (finished ? "finished.avi" : "left.avi")).string();
        {
            WriteBehind writer(2);
            ASSERT_TRUE(writer.open(path, cv::CAP_FFMPEG,
                                    cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 10,
                                    cv::Size(64, 48)));
            for (const cv::Mat& frame : given)
                writer.write(frame);
            if (finished)
                writer.finish();
        }
        const std::vector<cv::Mat> back = read_all_frames(path);
        // A wrong count stops the test here, since the loop below indexes back by the size of
        // given.
        ASSERT_EQ(back.size(), given.size()) << path;
        for (size_t i = 0; i < given.size(); ++i)
            EXPECT_TRUE(same_pixels(back[i], given[i])) << path << ", frame " << i;
    }
}

TEST(WriteBehind, AWriterThatCannotOpenDropsItsFrames) {
    const TempDir dir;
    WriteBehind writer;
    EXPECT_FALSE(writer.open((dir / "missing" / "x.avi").string(), cv::CAP_FFMPEG,
                             cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), 10, cv::Size(64, 48)));
    // Writing after a failed open must be harmless, and so must the finish() that follows.
    writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    EXPECT_NO_THROW(writer.finish());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace skelvanto
