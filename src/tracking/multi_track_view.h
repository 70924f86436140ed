#pragma once

#include "tracking/multi_track.h"
#include "tracking/stage_drift.h"

namespace skelvanto {

// What the workbook and the motion figure show of a run that tracked several objects: its
// tracks, their analysis (MultiTrackAnalysis::tracks in the order of MultiTrackRecord::tracks)
// and the size of a pixel in µm. Refers to them; it holds nothing of its own.
struct MultiTrackView {
    const MultiTrackRecord& record;
    const MultiTrackAnalysis& analysis;
    double pixel_dist_um = 0;
    // The stage's drift, when the run measured it: each row's position with it taken out.
    const DriftRecord* drift = nullptr;

    // This view while it lives, for a run that tracked several objects; nullptr otherwise, so
    // that `MultiTrackView{...}.if_active()` passes either to a writer in one expression.
    const MultiTrackView* if_active() const { return record.active ? this : nullptr; }
};

}  // namespace skelvanto
