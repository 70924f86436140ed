// The tables and the run.json object of a run that tracked several objects, built from records
// and analyses written out here.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/track_tables.h"

namespace skelvanto::cli {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ObjectRow row(long long frame, double time_s, double x, double y, double area, double orientation,
              double elongation, bool meaningful, bool merged = false) {
    return {frame, time_s, x, y, area, orientation, elongation, meaningful, merged};
}

FrameMotion moving(std::optional<double> speed, std::optional<double> heading) {
    FrameMotion f;
    f.speed_um_s = speed;
    f.heading_deg = heading;
    return f;
}

// Every other frame processed (2, 4, ... 10). Track 1 from frame 2 to 6; track 2 from frame 4,
// missing at 6, to 10; both on one blob at frame 4. Each motion frame has its own speed, so that
// a row given the motion of another frame shows.
struct TwoTracks {
    MultiTrackRecord record;
    MultiTrackAnalysis analysis;

    TwoTracks() {
        record.active = true;
        record.frames = {2, 4, 6, 8, 10};
        record.times_s = {0.1, 0.3, 0.5, 0.7, 0.9};
        record.tracks = {
            {1,
             {row(2, 0.1, 10, 20, 50, 30, 2.5, true),
              row(4, 0.3, 13, 24, 120, 45, 1.2, false, true),
              row(6, 0.5, 16, 28, 50, 35, 2.5, true)}},
            {2,
             {row(4, 0.3, 13, 24, 120, 45, 1.2, false, true), row(8, 0.7, 30, 40, 60, 90, 3, true),
              row(10, 0.9, 30, 44, 60, 95.5, 3, true)}},
        };
        record.events = {{LinkEvent::Kind::merge, 4, {1, 2}}, {LinkEvent::Kind::split, 6, {1, 2}}};
        record.longest = 1;

        TrackAnalysis one;
        one.number = 1;
        one.motion.frames = {moving({}, {}), moving(10, 53), moving(kInf, 60)};
        one.axis_heading_deg = {std::nullopt, std::nullopt, 18.0};
        TrackAnalysis two;
        two.number = 2;
        two.motion.frames = {moving(20, 1), moving({}, {}), moving(22, 3), moving(23, 4)};
        two.axis_heading_deg = {std::nullopt, 30.0, 45.0};
        analysis.tracks = {one, two};
    }
};

// Rows in frame order, each with the motion of its own frame in its track's span (a gap
// counted), the orientation left out where the region is round, and a speed at inf empty.
TEST(TrackTables, TracksCsvHasOneRowPerObjectPerFrame) {
    const TwoTracks t;
    EXPECT_EQ(tracks_csv(t.record, t.analysis, 0.5),
              "frame,particle,x,y,time_s,x_um,y_um,area_px,orientation_deg,elongation,speed_um_s,"
              "heading_deg,axis_heading_deg,merged\n"
              "2,1,10.0,20.0,0.1,5.0,10.0,50.0,30.0,2.5,,,,0\n"
              "4,1,13.0,24.0,0.3,6.5,12.0,120.0,,1.2,10.0,53.0,,1\n"
              "4,2,13.0,24.0,0.3,6.5,12.0,120.0,,1.2,20.0,1.0,,1\n"
              "6,1,16.0,28.0,0.5,8.0,14.0,50.0,35.0,2.5,,60.0,18.0,0\n"
              "8,2,30.0,40.0,0.7,15.0,20.0,60.0,90.0,3.0,22.0,3.0,30.0,0\n"
              "10,2,30.0,44.0,0.9,15.0,22.0,60.0,95.5,3.0,23.0,4.0,45.0,0\n");
}

// A scale that overflows leaves the micrometre cells empty, not "inf".
TEST(TrackTables, TracksCsvLeavesOverflowingScaleEmpty) {
    const TwoTracks t;
    const std::string text = tracks_csv(t.record, t.analysis, 1e308);
    EXPECT_NE(text.find("\n2,1,10.0,20.0,0.1,,,50.0,"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

TrackAnalysis summarised_track() {
    TrackAnalysis t;
    t.number = 3;
    t.first_frame = 5;
    t.last_frame = 41;
    t.points = 30;
    MotionSummary& s = t.motion.summary;
    s.fit.valid = true;
    s.fit.lags_used = 4;
    s.fit.diffusion_um2_s = -0.5;  // not diffusive: no value
    s.fit.speed_um_s = 3;
    s.fit.localisation_error_um = 0.05;
    s.alpha = 1.5;
    s.straightness = kNaN;
    s.path_length_um = 12;
    s.net_displacement_um = 6;
    s.mean_interval_s = 0.1;
    s.tracked_time_s = 1;
    s.mean_speed_um_s = 12;
    s.net_velocity_um_s = 6;
    t.mean_elongation = 2.5;
    t.mean_axis_heading_deg = kNaN;
    t.rotational_diffusion_rad2_s = 0.25;
    return t;
}

TEST(TrackTables, TracksSummaryCsvHasOneRowPerTrack) {
    MultiTrackAnalysis a;
    a.tracks = {summarised_track()};
    EXPECT_EQ(tracks_summary_csv(a),
              "particle,first_frame,last_frame,points,diffusion_um2_s,propulsion_speed_um_s,alpha,"
              "straightness,path_length_um,net_displacement_um,mean_interval_s,fit_lags,"
              "localisation_error_um,tracked_time_s,mean_speed_um_s,net_velocity_um_s,"
              "mean_elongation,mean_axis_heading_deg,rotational_diffusion_rad2_s\n"
              "3,5,41,30,,3.0,1.5,,12.0,6.0,0.1,4,0.05,1.0,12.0,6.0,2.5,,0.25\n");
}

TEST(TrackTables, EnsembleMsdCsvHasOneRowPerLag) {
    MultiTrackAnalysis a;
    a.ensemble.points = {{1, 0.1, 2.0, 9, 3}, {2, 0.2, std::nullopt, 0, 0}, {3, 0.3, kNaN, 4, 1}};
    EXPECT_EQ(ensemble_msd_csv(a),
              "lag_frames,lag_s,msd_um2,pairs,tracks\n"
              "1,0.1,2.0,9,3\n"
              "2,0.2,,0,0\n"
              "3,0.3,,4,1\n");
}

TEST(TrackTables, JsonCountsEventsAndCarriesSummariesAndEnsemble) {
    TwoTracks t;
    t.record.events.push_back({LinkEvent::Kind::merge, 8, {1, 2}});
    t.analysis.tracks = {summarised_track()};
    t.analysis.ensemble.fit.valid = true;
    t.analysis.ensemble.fit.lags_used = 5;
    t.analysis.ensemble.fit.diffusion_um2_s = 0.75;
    t.analysis.ensemble.fit.speed_um_s = 2;
    t.analysis.ensemble.alpha = kNaN;
    const QJsonObject json = tracks_json(t.record, t.analysis);
    EXPECT_EQ(json["count"].toDouble(), 2.0);
    EXPECT_EQ(json["longest"].toDouble(), 1.0);
    EXPECT_EQ(json["merges"].toDouble(), 2.0);
    EXPECT_EQ(json["splits"].toDouble(), 1.0);

    // One object per track, under the names of tracks_summary.csv's columns.
    const QJsonArray per_track = json["per_track"].toArray();
    ASSERT_EQ(per_track.size(), 1);
    const QJsonObject s = per_track[0].toObject();
    const std::string header = tracks_summary_csv({}).substr(0, tracks_summary_csv({}).find('\n'));
    QStringList keys = s.keys();
    QStringList columns = QString::fromStdString(header).split(',');
    keys.sort();
    columns.sort();
    EXPECT_EQ(keys, columns);
    EXPECT_EQ(s["particle"].toDouble(), 3.0);
    EXPECT_EQ(s["fit_lags"].toDouble(), 4.0);
    EXPECT_EQ(s["rotational_diffusion_rad2_s"].toDouble(), 0.25);
    for (const char* key : {"diffusion_um2_s", "straightness", "mean_axis_heading_deg"})
        EXPECT_TRUE(s[key].isNull()) << key;

    const QJsonObject ensemble = json["ensemble"].toObject();
    EXPECT_EQ(ensemble, (QJsonObject{{"diffusion_um2_s", 0.75},
                                     {"propulsion_speed_um_s", 2.0},
                                     {"alpha", QJsonValue::Null},
                                     {"fit_lags", 5.0}}));

    // A negative D is no diffusion: null, with the same note as a single track's motion.
    t.analysis.ensemble.fit.diffusion_um2_s = -0.1;
    const QJsonObject negative = tracks_json(t.record, t.analysis)["ensemble"].toObject();
    EXPECT_TRUE(negative["diffusion_um2_s"].isNull());
    EXPECT_EQ(negative["diffusion_note"].toString().toStdString(), kNegativeDiffusion);
}

}  // namespace
}  // namespace skelvanto::cli
