#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/track_options.h"
#include "tracking/multi_track.h"
#include "tracking/result_files.h"
#include "tracking/run_types.h"

// The tracks of a run in the files other programs read, written on request (--export): tracks.csv
// in the column names of particle trackers (trackpy's frame,particle,x,y first), and tracks.xml,
// a TrackMate file that Fiji's TrackMate loads with "Load a TrackMate file".
namespace skelvanto::cli {

inline constexpr const char* kTracksXml = "tracks.xml";

// A run of one object as a run of several would record it: one track, number 1, with a row per
// frame in which the object was found (its centroid, the frame's time as the motion analysis took
// it, and `area_px[i]`, the area of processed frame i), and that track's analysis. Its body axis
// was not measured: the orientation and elongation are left unknown.
struct RecordedTracks {
    MultiTrackRecord record;
    MultiTrackAnalysis analysis;
};
RecordedTracks single_object_tracks(const RunRecord& r, const RunResults& results,
                                    const std::vector<double>& area_px);

// The picture the tracks were found in, for TrackMate's <ImageData>: the video's file name and
// folder, the (cropped) frame's size, how many frames the video has and its calibration.
struct TrackMateImage {
    std::string filename;
    std::string folder;
    int width = 0;
    int height = 0;
    long long frames = 0;
    double um_per_pixel = 1;
    double frame_interval_s = 1;
};

// tracks.xml. Spots are the rows of the record, in µm and s; TrackMate counts frames from 0, so
// our frame F (the video's first frame is 1) is its FRAME F - 1. Beside TrackMate's own features
// each spot holds PIXEL_X, PIXEL_Y (its centre in the frame's pixels) and AREA_PIXELS (the
// region's pixels), and its RADIUS is that of a disc of the region's area. A spot's ID is its place
// in frame order (then track order), from 0. Each track of at least two rows is a <Track>
// (TRACK_ID the track's number) with an edge from each of its rows to the next, across the frames
// it was missing in; a track of one row is a spot without a track, as in TrackMate.
std::string trackmate_xml(const MultiTrackRecord& record, const TrackMateImage& image);

}  // namespace skelvanto::cli
