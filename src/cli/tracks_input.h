#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_options.h"
#include "tracking/multi_track.h"

// Tracks made by another program (or by `track`), read from a CSV table for the motion analysis:
// what `skelvanto analyze` reads.
namespace skelvanto::cli {

// What the table gave: the tracks laid over their frames as a run of several objects records
// them, with `um_per_pixel` for analyse_tracks, and how it was read, for the user.
struct TracksInput {
    MultiTrackRecord record;
    double um_per_pixel = 1;
    bool calibrated = true;  // false: positions in pixels, every "µm" of the results is a pixel
    std::string calibration_source;
    std::string times_source;
    std::string frame_column, particle_column, x_column, y_column;
    std::size_t rows = 0;
};

// Reads the table by its header's names, in any order, other columns ignored:
//   frame     frame, or FRAME (TrackMate's, counted from 0: FRAME + 1 is our frame)
//   particle  particle, or TRACK_ID
//   x, y      x and y, or POSITION_X and POSITION_Y: positions in pixels
//   time      time_s, or POSITION_T, in seconds
//   x_um, y_um  positions in µm
// and, where the table has them (tracks.csv does), area_px, orientation_deg, elongation and merged
// for each row's region and body axis. Frame and particle must be whole numbers, and x, y and a
// time finite numbers; an optional cell may be empty. TrackMate's spot table repeats its header
// as names, short names and units in up to three rows below it: rows whose frame is not a number
// are passed over there. A --fps gives each frame the time (frame - 1) / fps, over the time column;
// --um-per-pixel scales x and y, over the x_um, y_um columns; without either the positions stay in
// pixels (TrackMate's POSITION_X and POSITION_Y are in its image's units, µm when it is
// calibrated: --um-per-pixel 1 takes them as they are). The processed frames are those the table
// names, with the frames between them that no row names filled in at the step they share (the
// greatest common divisor of their differences), their times taken along the line between the
// frames around them. A particle's frames missing from its rows are gaps in its track.
//
// Throws CommandFailure (usage) for a table without rows, a missing column, a cell that does not
// read, two rows of one particle at one frame, a frame with two times, or neither --fps nor a
// time column; `source_name` starts the message.
TracksInput read_tracks_table(std::string_view text, const std::string& source_name,
                              const TracksInputOptions& options);

}  // namespace skelvanto::cli
