/*
 * Checks two things made from a video: the reference image, a mean of up to four sampled frames,
 * and the export of the cropped area as a new file. The inputs are generated in a temporary
 * directory with known contents, so expected pixels, sizes and frame counts can be worked out by
 * hand. The reference tests go from choosing frame indices to averaging, cropping and missing
 * frames, and then compare building with and without a packet index. The export tests fill a
 * fixture with the video's facts, the crop and the target folder, in that order, and decode saved
 * files again to check them.
 */
#include "regions/reference_image.h"

#include <gtest/gtest.h>

#include <fstream>

#include <opencv2/videoio.hpp>

#include "common/abandon.h"
#include "regions/crop.h"
#include "regions/cropped_export.h"
#include "support/fixed_clock.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "video/packet_index.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

// The order counts as well as the values: first, last, then the two thirds. The later third is not
// simply twice the earlier one: 101 frames give 33 and 67, while 100 give 33 and 66.
TEST(ReferencePicks, FirstLastAndTheThirds) {
    const struct {
        long long frames;
        std::vector<long long> picks;
    } cases[] = {
        {4, {0, 3, 1, 2}},
        {5, {0, 4, 1, 3}},
        {7, {0, 6, 2, 4}},
        {10, {0, 9, 3, 6}},
        {100, {0, 99, 33, 66}},
        {101, {0, 100, 33, 67}},
        // Fewer than four frames: an index already taken fills only its first pick.
        {3, {0, 2, 1}},
        {2, {0, 1}},
        {1, {0}},
        {0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reference_pick_indices(c.frames), c.picks) << c.frames << " frames";
    }
}

// Frame i is filled with grey level `level(i)`, losslessly, so the picture tells which frames
// were averaged.
fs::path graded_video(const fs::path& path, int frames, std::function<int(int)> level) {
    return test::write_test_video(
        path, {.width = 40, .height = 30, .frames = frames, .fps = 10, .fourcc = "FFV1"},
        [&](cv::Mat& f, int i) { f.setTo(cv::Scalar::all(level(i))); });
}

// Reads one channel of one pixel, which is enough for graded_video's frames because they are
// uniform and grey. Mat::at takes the row first, hence y before x.
int value_at(const cv::Mat& image, int x = 5, int y = 5) {
    return image.at<cv::Vec3b>(y, x)[0];
}

// The mean is the integer quotient of the sum and the number of picks. Four frames of 255 sum to
// 1020, more than a byte holds, so the sum needs a wider type; for 101 frames the result is 200 /
// 4 = 50.
TEST(ReferenceImage, MeanOfThePicksTruncated) {
    test::TempDir dir;
    const struct {
        int frames;
        std::function<int(int)> level;
        int expected;
    } cases[] = {
        {4, [](int i) { return i == 0 ? 0 : 1; }, 0},  // 3 / 4 rounds down
        {4, [](int) { return 255; }, 255},             // no overflow
        {101, [](int i) { return i; }, (0 + 33 + 67 + 100) / 4},
        {5, [](int i) { return i * 10; }, (0 + 40 + 10 + 30) / 4},
        {2, [](int i) { return i * 9; }, 4},  // two picks only: (0 + 9) / 2
    };
    int k = 0;
    for (const auto& c : cases) {
        const auto path =
            graded_video(dir / ("v" + std::to_string(k++) + ".avi"), c.frames, c.level);
        const ReferenceImage ref = build_reference_image(path.string(), c.frames, std::nullopt);
        // Stops the test here, since value_at would otherwise read a pixel from an empty image.
        ASSERT_FALSE(ref.image.empty());
        EXPECT_EQ(ref.image.size(), cv::Size(40, 30));
        EXPECT_EQ(value_at(ref.image), c.expected) << c.frames << " frames";
    }
}

TEST(ReferenceImage, KeepsTheFramesColoursAndCutsToTheCrop) {
    test::TempDir dir;
    const auto path = test::write_test_video(
        dir / "v.avi", {.width = 40, .height = 30, .frames = 4, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& f, int) {
            // Three different channel values reveal a swapped channel order, which a grey frame
            // would hide.
            f.setTo(cv::Scalar(200, 100, 50));
            f(cv::Rect(20, 10, 20, 20)).setTo(cv::Scalar(10, 20, 30));
        });
    const ReferenceImage whole = build_reference_image(path.string(), 4, std::nullopt);
    EXPECT_EQ(whole.image.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
    // CropRect holds two corners, the second exclusive, while cv::Rect holds a corner and a size.
    // So 40 - 20 by 30 - 10 gives 20 x 20, exactly the block painted above.
    const ReferenceImage cut = build_reference_image(path.string(), 4, CropRect{20, 10, 40, 30});
    EXPECT_EQ(cut.image.size(), cv::Size(20, 20));
    EXPECT_EQ(cut.image.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
}

// A file that holds fewer frames than it claims: the picture comes from the picks that exist.
TEST(ReferenceImage, MissingPicksAreLeftOut) {
    test::TempDir dir;
    const auto path = graded_video(dir / "v.avi", 6, [](int i) { return i * 10; });
    const ReferenceImage ref = build_reference_image(path.string(), 10, std::nullopt);
    EXPECT_EQ(ref.picks_wanted, 4);
    EXPECT_EQ(ref.picks_read, 2);  // of 0, 9, 3 and 6, only 0 and 3 exist
    // The divisor is the number of picks read, not the number wanted: 30 / 2 gives 15, where 30 /
    // 4 would give 7.
    EXPECT_EQ(value_at(ref.image), (0 + 30) / 2);
}

TEST(ReferenceImage, NoReadableFrameGivesNoPicture) {
    test::TempDir dir;
    // The temporary stream creates a file of zero bytes and closes it at the end of the statement,
    // before the reader opens it.
    std::ofstream(dir / "empty.avi");
    const ReferenceImage ref = build_reference_image((dir / "empty.avi").string(), 10, {});
    EXPECT_TRUE(ref.image.empty());
    EXPECT_EQ(ref.picks_read, 0);
}

// Built from keyframes through the packet index, the picture is the one read from the first
// frame: whole or cut, for a file that holds fewer frames than it claims (picks missing), for a
// long-GOP file and for a damaged file (which the index leaves to the reading from the first).
TEST(ReferenceImage, FromKeyframesIsThePictureReadFromTheFirstFrame) {
    test::TempDir dir;
    const auto scene = [](cv::Mat& f, int i) {
        test::numbered_frames(f, i);
        test::moving_disc(f, i);
    };
    const fs::path xvid = test::write_test_video(
        dir / "x.avi", {.width = 96, .height = 64, .frames = 50, .fps = 25}, scene);
    const fs::path claims = test::write_test_video(
        dir / "c.avi", {.width = 96, .height = 64, .frames = 30, .fps = 25}, scene);
    // The header now claims 45 frames where 30 were written, so at least the last pick, frame 44,
    // cannot be read.
    test::claim_in_avi_header(claims, {.frame_count = 45});
    const fs::path cut = test::write_test_video(
        dir / "t.avi", {.width = 96, .height = 64, .frames = 50, .fps = 25}, scene);
    test::truncate_file(cut, 0.5);
    // B-frames make the stored packet order differ from the display order, and -g 20 keeps
    // keyframes at most 20 frames apart, so 50 frames include keyframes after the first to start
    // from.
    const fs::path h264 = test::ffmpeg_video(
        dir / "h.mp4",
        "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 50 -c:v libx264 -bf 3 -g 20 "
        "-pix_fmt yuv420p");
    const struct {
        fs::path path;
        long long frames;
        std::optional<CropRect> crop;
    } cases[] = {
        {xvid, 50, std::nullopt},   {xvid, 50, CropRect{10, 5, 70, 50}},
        {claims, 45, std::nullopt}, {claims, 45, CropRect{0, 0, 32, 32}},
        {h264, 50, std::nullopt},   {cut, 50, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + (c.crop ? ", cut" : ""));
        const auto index = std::make_shared<const PacketIndex>(build_packet_index(c.path.string()));
        const ReferenceImage plain = build_reference_image(c.path.string(), c.frames, c.crop);
        const ReferenceImage keyed =
            build_reference_image(c.path.string(), c.frames, c.crop, index);
        // Two readings that both failed could otherwise pass for agreement.
        ASSERT_FALSE(plain.image.empty());
        EXPECT_EQ(keyed.picks_wanted, plain.picks_wanted);
        EXPECT_EQ(keyed.picks_read, plain.picks_read);
        EXPECT_TRUE(test::same_pixels(keyed.image, plain.image));
    }
}

// GoogleTest builds a new fixture for each test, so regions holds no crop until crop() is called.
class CroppedExportTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    VideoFacts state;
    Regions regions;
    // Where exports go. open() resets it to the temporary directory, so a test that exports
    // elsewhere must change it after open().
    std::string folder;

    // Only records the given facts and never looks at the file, which lets a test claim a frame
    // count or rate that the file does not have.
    void open(const fs::path& video, int frames, long long fps, int w, int h) {
        state.path = video.string();
        folder = dir.path().string();
        state.frames = frames;
        state.fps = fps;
        state.width = w;
        state.height = h;
    }
    // Stores the corners unchecked, so inverted and empty crops can be set up too.
    void crop(int x1, int y1, int x2, int y2) {
        regions.x1 = x1;
        regions.y1 = y1;
        regions.x2 = x2;
        regions.y2 = y2;
    }
    // Counts frames by decoding them all instead of trusting the header. The size is that of the
    // last frame read and stays untouched if there is none.
    static int frames_in(const std::string& path, cv::Size* size = nullptr, double* fps = nullptr) {
        cv::VideoCapture c(path, cv::CAP_FFMPEG);
        if (fps)
            *fps = c.get(cv::CAP_PROP_FPS);
        int n = 0;
        for (cv::Mat f; c.read(f); ++n) {
            if (size)
                *size = f.size();
        }
        return n;
    }
};

TEST_F(CroppedExportTest, EveryFrameCutToTheCropAtTheWholeFrameRate) {
    const auto video = test::write_test_video(
        dir / "v.avi", {.width = 320, .height = 240, .frames = 100, .fps = 29.97});
    // The facts say 30 while the file was written at 29.97; the export must carry the whole rate.
    open(video, 100, 30, 320, 240);
    crop(100, 50, 300, 200);
    const ExportResult r = export_cropped_video(state, folder, regions);
    ASSERT_EQ(r.outcome, ExportOutcome::Saved);
    EXPECT_EQ(fs::path(r.path).parent_path(), dir.path());
    EXPECT_TRUE(fs::path(r.path).filename().string().starts_with("Cropped_Video_"));
    cv::Size size;
    double fps = 0;
    EXPECT_EQ(frames_in(r.path, &size, &fps), 100);
    EXPECT_EQ(size, cv::Size(200, 150));
    EXPECT_EQ(fps, 30);
}

TEST_F(CroppedExportTest, RefusesWhatCannotGiveACompleteFile) {
    const auto video =
        test::write_test_video(dir / "v.avi", {.width = 64, .height = 48, .frames = 6});
    open(video, 6, 10, 64, 48);
    // No crop has been set yet, which is reported differently from a crop that cannot be used.
    EXPECT_EQ(export_cropped_video(state, folder, regions).outcome, ExportOutcome::NoCrop);
    crop(40, 10, 20, 30);  // inverted
    EXPECT_EQ(export_cropped_video(state, folder, regions).outcome, ExportOutcome::UnusableCrop);
    crop(20, 10, 20, 30);  // zero wide
    EXPECT_EQ(export_cropped_video(state, folder, regions).outcome, ExportOutcome::UnusableCrop);
    // A file that ends before its frame count: the unfinished export is removed.
    crop(0, 0, 32, 24);
    // The file holds six frames, so reading fails at the seventh, after export has begun.
    state.frames = 9;
    EXPECT_EQ(export_cropped_video(state, folder, regions).outcome, ExportOutcome::UnreadableFrame);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(e.path().filename().string().starts_with("Cropped_Video_"));
    }
}

// A crop reaching beyond the frame is limited to it, so every written frame has the file's size.
TEST_F(CroppedExportTest, CropBeyondTheFrameIsLimitedToIt) {
    const auto video =
        test::write_test_video(dir / "v.avi", {.width = 64, .height = 48, .frames = 5});
    open(video, 5, 10, 64, 48);
    // The second corner is limited to (64, 48), which leaves 64 - 40 = 24 by 48 - 20 = 28 pixels.
    crop(40, 20, 100, 90);
    const ExportResult r = export_cropped_video(state, folder, regions);
    ASSERT_EQ(r.outcome, ExportOutcome::Saved);
    cv::Size size;
    EXPECT_EQ(frames_in(r.path, &size), 5);
    EXPECT_EQ(size, cv::Size(24, 28));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(crop_in_force(regions, state.width, state.height), (CropRect{40, 20, 64, 48}));
}

// A second export within the same second takes the next free name; the first file stays whole.
TEST_F(CroppedExportTest, TakenNameGivesTheNextFreeOne) {
    // Has to outlive both exports: on the real clock they could fall in different seconds, and the
    // second would then need no suffix.
    test::FixedClock clock;
    const auto video =
        test::write_test_video(dir / "v.avi", {.width = 64, .height = 48, .frames = 5});
    open(video, 5, 10, 64, 48);
    crop(0, 0, 32, 24);
    const std::string stamp = test::FixedClock::kStamp;
    const ExportResult first = export_cropped_video(state, folder, regions);
    // A different size shows whether the second export overwrote the first.
    crop(0, 0, 40, 30);
    const ExportResult second = export_cropped_video(state, folder, regions);
    EXPECT_EQ(first.path, (dir / ("Cropped_Video_" + stamp + ".avi")).string());
    EXPECT_EQ(second.path, (dir / ("Cropped_Video_" + stamp + "_2.avi")).string());
    cv::Size size;
    EXPECT_EQ(frames_in(first.path, &size), 5);
    EXPECT_EQ(size, cv::Size(32, 24));
    EXPECT_EQ(frames_in(second.path, &size), 5);
    EXPECT_EQ(size, cv::Size(40, 30));
}

// An export that runs out of space leaves nothing: no shortened video under its name, no
// temporary file beside it.
TEST_F(CroppedExportTest, FullDiskLeavesNoFile) {
    test::SmallDisk disk(1 << 20);
    SKELVANTO_REQUIRE_MOUNTED(disk);
    const auto video = test::write_test_video(
        dir / "v.avi", {.width = 320, .height = 240, .frames = 100}, test::numbered_frames);
    open(video, 100, 10, 320, 240);
    // Only the export goes to the small disk; the source video stays in the temporary directory,
    // so running out of space affects the writing alone.
    folder = disk.path().string();
    crop(0, 0, 300, 200);
    // Room for the start of the file, not for all of it.
    disk.fill(8192);
    // Lack of space is raised as an exception, not returned as an outcome, so the clean-up has to
    // happen while it propagates. The loop below then accepts nothing but the filler file.
    EXPECT_THROW(export_cropped_video(state, folder, regions), Abandon);
    for (const auto& e : fs::directory_iterator(disk.path()))
        EXPECT_EQ(e.path().filename(), "filler");
}

}  // namespace
}  // namespace skelvanto
