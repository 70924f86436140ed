#pragma once

#include <QJsonObject>
#include <string>

#include "tracking/multi_track.h"
#include "tracking/stage_drift.h"

// The files of a run that tracked several objects (MultiTrackRecord::active), beside track.csv,
// which describes the longest track alone. Every number that is inf or nan leaves its CSV cell
// empty and is null in JSON, as in track.csv, msd.csv and run.json.
namespace skelvanto::cli {

inline constexpr const char* kTracksCsv = "tracks.csv";
inline constexpr const char* kTracksSummaryCsv = "tracks_summary.csv";
inline constexpr const char* kEnsembleMsdCsv = "ensemble_msd.csv";

// tracks.csv: one row per object per processed frame, in frame order and by track number within
// a frame: frame,particle,x,y,time_s,x_um,y_um,area_px,orientation_deg,elongation,speed_um_s,
// heading_deg,axis_heading_deg,merged. x and y are pixels of the (cropped) frame, particle is the
// track number, merged is 1 for a row of a blob that several tracks share and 0 otherwise. Speed
// and heading are those of the step that ends at the row, from the track's analysis. The
// orientation is empty where the region is too round for its axis to mean anything. With `drift`
// (a run that measured the stage's drift) each row ends with x_corr,y_corr,x_corr_um,y_corr_um:
// the position with the drift taken out.
std::string tracks_csv(const MultiTrackRecord& record, const MultiTrackAnalysis& analysis,
                       double pixel_dist_um, const DriftRecord* drift = nullptr);

// tracks_summary.csv: one row per track: particle,first_frame,last_frame,points, the values of
// motion_summary_values under their names, mean_elongation,mean_axis_heading_deg,
// rotational_diffusion_rad2_s.
std::string tracks_summary_csv(const MultiTrackAnalysis& analysis);

// ensemble_msd.csv: lag_frames,lag_s,msd_um2,pairs,tracks, one row per lag of the ensemble MSD.
std::string ensemble_msd_csv(const MultiTrackAnalysis& analysis);

// run.json's "tracks": count, longest (its number, 0 for none), merges and splits (how many of
// each event), per_track (one object per track with the keys and values of its row in
// tracks_summary.csv) and ensemble (diffusion_um2_s, propulsion_speed_um_s, alpha, fit_lags, and
// diffusion_note where the fit found D < 0).
QJsonObject tracks_json(const MultiTrackRecord& record, const MultiTrackAnalysis& analysis);

}  // namespace skelvanto::cli
