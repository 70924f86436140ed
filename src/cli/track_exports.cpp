/*
 * Gives a run of one object the same kind of record and analysis as a run of several, and writes
 * such a record as one XML text for TrackMate. single_object_tracks() builds the record from the
 * run's per-frame lists, leaving out the frames without a centre. trackmate_xml() works from a
 * record and the picture's data alone: it first numbers the rows as spots, because the edges
 * written later refer to spots by those numbers, and then appends the document's sections in order
 * to a single string.
 */
#include "cli/track_exports.h"

#include "cli/csv.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <tuple>

#include "cli/command.h"
#include "common/number_text.h"

namespace skelvanto::cli {

namespace {

// A number as TrackMate (Java's Double.parseDouble) reads it back: the shortest form that gives
// the same double, and NaN and Infinity spelled as Java spells them.
std::string number(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    return format_real(value);
}

std::string whole(long long value) {
    return format_whole(value);
}

// One feature declaration: its key, names, TrackMate dimension and whether it is whole.
struct Feature {
    const char* key;
    const char* name;
    const char* shortname;
    const char* dimension;
    bool isint;
};

// Each key must match an attribute that trackmate_xml() writes on a Spot, and the two tables below
// stand in the same relation to the Edge and Track elements. PIXEL_X, PIXEL_Y and AREA_PIXELS have
// the dimension NONE because they stay in pixels, while the model's unit of length is the µm.
constexpr Feature kSpotFeatures[] = {
    {"QUALITY", "Quality", "Quality", "QUALITY", false},
    {"POSITION_X", "X", "X", "POSITION", false},
    {"POSITION_Y", "Y", "Y", "POSITION", false},
    {"POSITION_Z", "Z", "Z", "POSITION", false},
    {"POSITION_T", "T", "T", "TIME", false},
    {"FRAME", "Frame", "Frame", "NONE", true},
    {"RADIUS", "Radius", "R", "LENGTH", false},
    {"VISIBILITY", "Visibility", "Visibility", "NONE", true},
    {"PIXEL_X", "X in pixels", "X px", "NONE", false},
    {"PIXEL_Y", "Y in pixels", "Y px", "NONE", false},
    {"AREA_PIXELS", "Area in pixels", "Area px", "NONE", false},
};

constexpr Feature kEdgeFeatures[] = {
    {"SPOT_SOURCE_ID", "Source spot ID", "Source ID", "NONE", true},
    {"SPOT_TARGET_ID", "Target spot ID", "Target ID", "NONE", true},
    {"DISPLACEMENT", "Displacement", "Disp.", "LENGTH", false},
    {"SPEED", "Speed", "Speed", "VELOCITY", false},
    {"EDGE_TIME", "Edge time", "Edge T", "TIME", false},
};

constexpr Feature kTrackFeatures[] = {
    {"TRACK_ID", "Track ID", "ID", "NONE", true},
    {"TRACK_INDEX", "Track index", "Index", "NONE", true},
    {"NUMBER_SPOTS", "Number of spots in track", "N spots", "NONE", true},
    {"NUMBER_GAPS", "Number of gaps", "N gaps", "NONE", true},
    {"TRACK_DURATION", "Track duration", "Duration", "TIME", false},
    {"TRACK_START", "Track start", "Track start", "TIME", false},
    {"TRACK_STOP", "Track stop", "Track stop", "TIME", false},
    {"TRACK_DISPLACEMENT", "Track displacement", "Track disp.", "LENGTH", false},
};

template <std::size_t N>
std::string declarations(const char* element, const Feature (&features)[N]) {
    std::string text = std::string("      <") + element + ">\n";
    for (const Feature& f : features) {
        text += std::string("        <Feature feature=\"") + f.key + "\" name=\"" + f.name +
                "\" shortname=\"" + f.shortname + "\" dimension=\"" + f.dimension + "\" isint=\"" +
                (f.isint ? "true" : "false") + "\" />\n";
    }
    return text + "      </" + element + ">\n";
}

// The value goes in as it stands, so text that may hold markup characters, such as a file name,
// has to pass markup_escaped() first.
std::string attribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + value + "\"";
}

}  // namespace

RecordedTracks single_object_tracks(const RunRecord& r, const RunResults& results,
                                    const std::vector<double>& area_px) {
    RecordedTracks t;
    MultiTrackRecord& record = t.record;
    record.active = true;
    record.frames = r.processed_frames;
    // The times of the analysis are taken only if it holds one entry per processed frame.
    // Otherwise the time follows from the frame number: at 25 frames per second, frame 51 is at 2
    // s.
    const bool analysed = results.motion.frames.size() == r.processed_frames.size();
    for (std::size_t i = 0; i < r.processed_frames.size(); ++i) {
        record.times_s.push_back(analysed ? results.motion.frames[i].time_s
                                          : double(r.processed_frames[i] - 1) / r.real_fps);
    }
    record.times_source = results.motion_times;
    ObjectTrack track;
    track.number = 1;
    for (std::size_t i = 0; i < r.processed_frames.size(); ++i) {
        // A frame beyond the end of either list counts as not found. It still stands in
        // record.frames, by which trackmate_xml() recognises the gap in the track.
        if (i >= r.failed.size() || r.failed[i] || i >= r.centroids.size())
            continue;
        ObjectRow row;
        row.frame = r.processed_frames[i];
        row.time_s = record.times_s[i];
        row.x_px = r.centroids[i].x;
        row.y_px = r.centroids[i].y;
        row.area_px = i < area_px.size() ? area_px[i] : std::numeric_limits<double>::quiet_NaN();
        row.orientation_deg = std::numeric_limits<double>::quiet_NaN();
        row.elongation = std::numeric_limits<double>::quiet_NaN();
        row.axis_meaningful = false;
        track.rows.push_back(row);
    }
    if (!track.rows.empty())
        record.tracks.push_back(std::move(track));
    record.longest = longest_track(record.tracks);
    // With an active drift the analysis works on corrected positions, whereas the rows above were
    // filled with the centroids as they were found.
    t.analysis = r.drift.active ? analyse_tracks(drift_corrected(record, r.drift), r.pixel_dist)
                                : analyse_tracks(record, r.pixel_dist);
    return t;
}

std::string trackmate_xml(const MultiTrackRecord& record, const TrackMateImage& image) {
    const double scale = image.um_per_pixel;
    // Every row with its track, in frame order and by track number within a frame: its ID is its
    // place in that order.
    struct Placed {
        long long frame;
        int number;
        std::size_t track;
        std::size_t row;
    };
    std::vector<Placed> placed;
    // ids[t][i] is to hold the spot ID of row i of track t, so that the edges can look it up
    // without a search.
    std::vector<std::vector<long long>> ids(record.tracks.size());
    for (std::size_t t = 0; t < record.tracks.size(); ++t) {
        ids[t].resize(record.tracks[t].rows.size());
        for (std::size_t i = 0; i < record.tracks[t].rows.size(); ++i)
            placed.push_back({record.tracks[t].rows[i].frame, record.tracks[t].number, t, i});
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.frame, a.number) < std::tie(b.frame, b.number);
    });
    // If track 1 has rows in frames 1 and 2 and track 2 has one in frame 1, the order is track 1,
    // track 2, track 1. The IDs are then 0 and 2 for the first track and 1 for the second.
    for (std::size_t id = 0; id < placed.size(); ++id)
        ids[placed[id].track][placed[id].row] = static_cast<long long>(id);

    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TrackMate version=\"7.0.0\">\n";
    text += "  <Model spatialunits=\"\xC2\xB5m\" timeunits=\"s\">\n    <FeatureDeclarations>\n";
    text += declarations("SpotFeatures", kSpotFeatures);
    text += declarations("EdgeFeatures", kEdgeFeatures);
    text += declarations("TrackFeatures", kTrackFeatures);
    text += "    </FeatureDeclarations>\n";

    text += "    <AllSpots nspots=\"" + whole(static_cast<long long>(placed.size())) + "\">\n";
    // The outer loop opens one SpotsInFrame element per frame and the inner loop moves k past that
    // frame's spots, at least one each time, so the walk comes to an end. Frames without a spot
    // get no element. k serves as the spot's ID because it counts along placed just as the
    // numbering above did.
    for (std::size_t k = 0; k < placed.size();) {
        const long long frame = placed[k].frame - 1;
        text += "      <SpotsInFrame frame=\"" + whole(frame) + "\">\n";
        for (; k < placed.size() && placed[k].frame - 1 == frame; ++k) {
            const ObjectRow& row = record.tracks[placed[k].track].rows[placed[k].row];
            // The area of a disc solved for its radius: 314.16 pixels give about 10 pixels, which
            // at 0.5 µm per pixel are written as 5 µm. An unknown area (NaN) gives a NaN radius.
            const double radius_px = std::sqrt(row.area_px / std::numbers::pi);
            text +=
                "        <Spot" + attribute("ID", whole(static_cast<long long>(k))) +
                attribute("name", "ID" + whole(static_cast<long long>(k))) +
                attribute("QUALITY", "1.0") + attribute("POSITION_X", number(row.x_px * scale)) +
                attribute("POSITION_Y", number(row.y_px * scale)) + attribute("POSITION_Z", "0.0") +
                attribute("POSITION_T", number(row.time_s)) + attribute("FRAME", whole(frame)) +
                attribute("RADIUS", number(radius_px * scale)) + attribute("VISIBILITY", "1") +
                attribute("PIXEL_X", number(row.x_px)) + attribute("PIXEL_Y", number(row.y_px)) +
                attribute("AREA_PIXELS", number(row.area_px)) + " />\n";
        }
        text += "      </SpotsInFrame>\n";
    }
    text += "    </AllSpots>\n    <AllTracks>\n";

    // Where a frame stands among the processed frames, to tell an edge across a gap.
    const auto processed_index = [&](long long frame) {
        // The binary search needs record.frames in rising order. With processed frames 1, 3, 5 the
        // places are 0, 1, 2: an edge from 1 to 3 crosses no gap although the frame numbers differ
        // by 2, while an edge from 1 to 5 does.
        return std::lower_bound(record.frames.begin(), record.frames.end(), frame) -
               record.frames.begin();
    };
    std::vector<int> written;
    for (std::size_t t = 0; t < record.tracks.size(); ++t) {
        const ObjectTrack& track = record.tracks[t];
        if (track.rows.size() < 2)
            continue;
        std::string edges;
        long long gaps = 0;
        for (std::size_t i = 0; i + 1 < track.rows.size(); ++i) {
            const ObjectRow& a = track.rows[i];
            const ObjectRow& b = track.rows[i + 1];
            const double displacement = std::hypot(b.x_px - a.x_px, b.y_px - a.y_px) * scale;
            // If this is not above 0, as when two rows carry the same time, SPEED is written as
            // NaN, which avoids a division by zero.
            const double dt = b.time_s - a.time_s;
            // Counts the edge once, however many processed frames are missing between its two
            // rows.
            if (processed_index(b.frame) - processed_index(a.frame) > 1)
                ++gaps;
            edges += "        <Edge" + attribute("SPOT_SOURCE_ID", whole(ids[t][i])) +
                     attribute("SPOT_TARGET_ID", whole(ids[t][i + 1])) +
                     attribute("DISPLACEMENT", number(displacement)) +
                     attribute("SPEED", number(dt > 0 ? displacement / dt
                                                      : std::numeric_limits<double>::quiet_NaN())) +
                     attribute("EDGE_TIME", number((a.time_s + b.time_s) / 2)) + " />\n";
        }
        // TRACK_DISPLACEMENT is the straight distance between these two rows, so a track that ends
        // where it began has 0 however far it went in between.
        const ObjectRow& first = track.rows.front();
        const ObjectRow& last = track.rows.back();
        text +=
            "      <Track" + attribute("name", "Track_" + whole(track.number)) +
            attribute("TRACK_ID", whole(track.number)) +
            attribute("TRACK_INDEX", whole(static_cast<long long>(written.size()))) +
            attribute("NUMBER_SPOTS", whole(static_cast<long long>(track.rows.size()))) +
            attribute("NUMBER_GAPS", whole(gaps)) +
            attribute("TRACK_DURATION", number(last.time_s - first.time_s)) +
            attribute("TRACK_START", number(first.time_s)) +
            attribute("TRACK_STOP", number(last.time_s)) +
            attribute("TRACK_DISPLACEMENT",
                      number(std::hypot(last.x_px - first.x_px, last.y_px - first.y_px) * scale)) +
            ">\n" + edges + "      </Track>\n";
        // The list's size before this line is the TRACK_INDEX just written. If track 2 of three
        // has a single row, tracks 1 and 3 get the indexes 0 and 1. The same list fills
        // FilteredTracks below, which thus names only tracks that have a Track element.
        written.push_back(track.number);
    }
    text += "    </AllTracks>\n    <FilteredTracks>\n";
    for (const int number : written)
        text += "      <TrackID TRACK_ID=\"" + whole(number) + "\" />\n";
    text += "    </FilteredTracks>\n  </Model>\n";

    const std::string width = whole(image.width);
    const std::string height = whole(image.height);
    text += "  <Settings>\n    <ImageData" + attribute("filename", markup_escaped(image.filename)) +
            attribute("folder", markup_escaped(image.folder)) + attribute("width", width) +
            attribute("height", height) + attribute("nslices", "1") +
            attribute("nframes", whole(image.frames)) +
            attribute("pixelwidth", number(image.um_per_pixel)) +
            attribute("pixelheight", number(image.um_per_pixel)) + attribute("voxeldepth", "1.0") +
            attribute("timeinterval", number(image.frame_interval_s)) + " />\n";
    // The bounds are inclusive and count from 0, so a width of 640 gives an xend of 639. A size or
    // frame count of 0 gives 0 and not -1.
    text += "    <BasicSettings" + attribute("xstart", "0") +
            attribute("xend", whole(std::max(image.width - 1, 0))) + attribute("ystart", "0") +
            attribute("yend", whole(std::max(image.height - 1, 0))) + attribute("zstart", "0") +
            attribute("zend", "0") + attribute("tstart", "0") +
            attribute("tend", whole(std::max(image.frames - 1, 0LL))) + " />\n";
    // The spots are all written with a quality of 1.0, above this filter's threshold of 0.0, so
    // the filter drops none of them when the file is loaded.
    text +=
        "    <InitialSpotFilter feature=\"QUALITY\" value=\"0.0\" isabove=\"true\" />\n"
        "    <SpotFilterCollection />\n    <TrackFilterCollection />\n"
        "    <AnalyzerCollection>\n      <SpotAnalyzers />\n      <EdgeAnalyzers />\n"
        "      <TrackAnalyzers />\n    </AnalyzerCollection>\n  </Settings>\n"
        "  <GUIState state=\"ConfigureViews\" />\n</TrackMate>\n";
    return text;
}

}  // namespace skelvanto::cli
