/*
 * Runs the generator and scorer programs as child processes and checks them from outside, by exit
 * code, printed text and the files they leave. One test chains the two: the generator's truth file
 * is rewritten as a track file, and both go to the scorer. The other feeds each program bad
 * arguments. Both go through run, which starts the shell command, and quoted, which protects paths
 * from that shell.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <opencv2/videoio.hpp>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    // Stays -1 when the shell could not be started or the command did not exit normally.
    int exit_code = -1;
    std::string out;
};

// Runs a command line through the shell, standard error folded into the output.
Outcome run(const std::string& command) {
    Outcome r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buf;
    // The output is read to its end before pclose; closing earlier could kill a command still
    // writing and lose its exit code.
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        r.out.append(buf.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be extracted from it.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

}  // namespace

// The generator's command writes the video and its truth beside it; the scorer's command scores
// that truth as tracks (the robots it shows, under other identities) as perfect, in JSON.
TEST(ToolCommands, SynthWritesVideoAndTruthThatScoreReads) {
    skelvanto::test::TempDir dir;
    const Outcome synth = run(std::string(SKELVANTO_SYNTH) +
                              " --robots 3 --frames 9 --size 160x120 --seed 3 --aspect 2 --radius 3"
                              " --vanish 1 --noise 2 --gradient 10 --debris 2 --timing gap " +
                              quoted(dir / "clip.avi"));
    ASSERT_EQ(synth.exit_code, 0) << synth.out;
    cv::VideoCapture video((dir / "clip.avi").string(), cv::CAP_FFMPEG);
    ASSERT_TRUE(video.isOpened());
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_WIDTH), 160);
    EXPECT_EQ(video.get(cv::CAP_PROP_FRAME_COUNT), 9);

    std::ifstream truth(dir / "clip_truth.csv");
    std::ofstream tracks(dir / "tracks.csv");
    std::string line;
    std::getline(truth, line);
    tracks << "frame,particle,x,y,orientation_deg\n";
    int rows = 0, hidden = 0;
    for (; std::getline(truth, line); ++rows) {
        std::stringstream fields(line);
        std::string frame, time, particle, x, y, orientation, aspect, visible;
        for (std::string* f : {&frame, &time, &particle, &x, &y, &orientation, &aspect, &visible})
            std::getline(fields, *f, ',');
        // Frames are numbered as the tracker numbers them: the video's first frame is 1.
        EXPECT_EQ(std::stoi(frame), rows / 3 + 1) << line;
        // A track row for a hidden robot would count as a false positive and spoil the perfect
        // score.
        if (visible == "0") {
            ++hidden;
            continue;
        }
        // Robot 2 becomes track 102, so the scorer cannot match by number. Coordinates are copied
        // as text, which keeps the position error at exactly zero.
        tracks << frame << ',' << 100 + std::stoi(particle) << ',' << x << ',' << y << ','
               << orientation << '\n';
    }
    // Flushes the rows to disk before another process reads them.
    tracks.close();
    EXPECT_EQ(rows, 27);
    EXPECT_EQ(hidden, 3);

    const Outcome score = run(std::string(SKELVANTO_SCORE) + " --json " +
                              quoted(dir / "clip_truth.csv") + " " + quoted(dir / "tracks.csv"));
    ASSERT_EQ(score.exit_code, 0) << score.out;
    // 27 truth rows less 3 hidden ones leave 24 to find.
    for (const char* field : {"\"ground_truth\": 24", "\"mota\": 1.000000", "\"idf1\": 1.000000",
                              "\"identity_switches\": 0", "\"position_rms_px\": 0.000000"})
        EXPECT_NE(score.out.find(field), std::string::npos) << field << " in " << score.out;
}

TEST(ToolCommands, BadCommandLinesExitWithUsageErrors) {
    skelvanto::test::TempDir dir;
    const std::string synth = SKELVANTO_SYNTH, score = SKELVANTO_SCORE;
    struct Case {
        std::string command;
        int exit_code;
    };
    // Code 2 stands for arguments refused, code 1 for well-formed arguments whose files do not
    // exist.
    const Case cases[] = {
        {synth, 2},
        {synth + " --cross sideways " + quoted(dir / "a.avi"), 2},
        {synth + " --frames many " + quoted(dir / "a.avi"), 2},
        {synth + " --size 10x10 " + quoted(dir / "a.avi"), 2},
        {score + " " + quoted(dir / "only.csv"), 2},
        {score + " --max-distance -1 a.csv b.csv", 2},
        {score + " " + quoted(dir / "none.csv") + " " + quoted(dir / "none.csv"), 1},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.command << "\n" << r.out;
        EXPECT_FALSE(r.out.empty()) << c.command;
    }
    // A refused command must not leave a video behind.
    EXPECT_FALSE(fs::exists(dir / "a.avi"));
}
