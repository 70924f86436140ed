#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Measures tracks of several robots against the known truth: CLEAR MOT (MOTA, identity switches,
// position error) and the identity measure IDF1. Written apart from the program's own linking of
// detections into tracks, so that it can judge it.
namespace skelvanto::scoring {

// A robot where it truly is in one frame. Rows with visible false are not counted as objects to
// find: a track there is a false positive. The orientation is axial, compared modulo 180°, and
// only for elongated robots (aspect > 1) whose orientation is known.
struct TruthObject {
    int frame = 0;
    int id = 0;
    double x = 0;
    double y = 0;
    std::optional<double> orientation_deg = {};
    double aspect = 1;
    bool visible = true;
};

// One tracked object in one frame.
struct TrackedObject {
    int frame = 0;
    int id = 0;
    double x = 0;
    double y = 0;
    std::optional<double> orientation_deg = {};
};

struct ScoreOptions {
    double max_distance = 5;  // pixels: farther apart, a truth and a track do not match
};

struct Score {
    long frames = 0;             // frames with truth or tracks
    long ground_truth = 0;       // visible truth objects, summed over frames (GT)
    long tracked = 0;            // tracked objects, summed over frames
    long matches = 0;            // truth-track pairs of the frame-by-frame matching
    long false_negatives = 0;    // FN: truth objects left unmatched
    long false_positives = 0;    // FP: tracked objects left unmatched
    long identity_switches = 0;  // IDSW: a truth object matched to another track than last time
    double mota = 0;             // 1 - (FN + FP + IDSW) / GT
    long idtp = 0, idfp = 0, idfn = 0;
    double idf1 = 0;             // 2 IDTP / (2 IDTP + IDFP + IDFN)
    double position_rms = 0;     // pixels, over the matches
    long orientation_pairs = 0;  // matches where both sides have an orientation
    double orientation_rms = 0;  // degrees, axial difference folded to [-90, 90]
};

// Frame by frame, as CLEAR MOT does: a truth object keeps the track it was matched to last while
// they stay within max_distance; the rest are paired by the assignment of most pairs, then least
// summed distance, among pairs within max_distance. Identities for IDF1: the one-to-one pairing
// of truth identities with track identities that maximises the detections matched (within
// max_distance in the same frame). Without ground truth MOTA is NaN; IDF1 too when nothing was
// tracked either. Throws std::invalid_argument when an identity appears twice in a frame.
Score score_tracks(const std::vector<TruthObject>& truth, const std::vector<TrackedObject>& tracks,
                   const ScoreOptions& options = {});

// The truth CSV of skelvanto-synth (frame,time_s,particle,x,y,orientation_deg,aspect,visible;
// columns found by their header's names, time_s, orientation_deg, aspect and visible optional).
// Throws std::runtime_error naming the file and line on a file it cannot read.
std::vector<TruthObject> read_truth_csv(const std::filesystem::path& path);

// Tracks as CSV with a header naming frame, particle, x, y and optionally orientation_deg, in any
// order among other columns; an empty orientation is none.
std::vector<TrackedObject> read_tracks_csv(const std::filesystem::path& path);

// The score as a few lines of text, and as one JSON object.
std::string score_text(const Score& score);
std::string score_json(const Score& score);

// The assignment of rows to columns of least summed cost (Hungarian method, any shape):
// result[row] is the column, or -1 where there are more rows than columns.
std::vector<int> least_cost_assignment(const std::vector<std::vector<double>>& cost);

}  // namespace skelvanto::scoring
