// Tracks for other programs (`track --export`) and tracks from other programs (`analyze`), run as
// child processes on generated videos.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cli/cli_support.h"
#include "support/temp_dir.h"
#include "support/test_video.h"
#include "synthetic_video.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::names_in;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::write_text;

using Rows = std::vector<std::vector<std::string>>;

std::string read_text(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return file.readAll().toStdString();
}

std::string joined(const std::vector<std::string>& cells) {
    std::string line;
    for (const std::string& c : cells)
        line += (line.empty() ? "" : ",") + c;
    return line;
}

std::size_t column(const Rows& rows, const std::string& name) {
    const auto& header = rows.at(0);
    const auto it = std::find(header.begin(), header.end(), name);
    EXPECT_NE(it, header.end()) << name;
    return std::size_t(it - header.begin());
}

// `xmllint --schema` on the file: its exit code and what it said.
Outcome validate(const fs::path& xml) {
    QProcess p;
    p.start("xmllint",
            {"--noout", "--schema", SKELVANTO_TRACKMATE_XSD, QString::fromStdString(xml.string())});
    if (!p.waitForStarted())
        return {-1, "", "xmllint does not start"};
    p.waitForFinished(60000);
    return {p.exitCode(), "", p.readAllStandardError().toStdString()};
}

// What a TrackMate file holds, read back with Qt's XML reader.
struct Spot {
    long long id = 0;
    long long frame = 0;  // FRAME
    double x_um = 0, y_um = 0, x_px = 0, y_px = 0, t = 0, area_px = 0;
};
struct Track {
    long long id = 0;
    std::vector<std::pair<long long, long long>> edges;
};
struct TrackMateFile {
    std::string spatial_units;
    long long nspots = -1;
    std::map<long long, Spot> spots;  // by ID
    std::vector<Track> tracks;
    std::set<long long> filtered;
    std::map<std::string, std::string> image;  // ImageData's attributes
};

TrackMateFile read_trackmate(const fs::path& path) {
    TrackMateFile f;
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QXmlStreamReader xml(&file);
    const auto number = [&](const char* name) {
        return xml.attributes().value(name).toString().toDouble();
    };
    const auto whole = [&](const char* name) {
        return xml.attributes().value(name).toString().toLongLong();
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == "Model") {
            f.spatial_units = xml.attributes().value("spatialunits").toString().toStdString();
        } else if (name == "AllSpots") {
            f.nspots = whole("nspots");
        } else if (name == "Spot") {
            Spot s{whole("ID"),          whole("FRAME"),       number("POSITION_X"),
                   number("POSITION_Y"), number("PIXEL_X"),    number("PIXEL_Y"),
                   number("POSITION_T"), number("AREA_PIXELS")};
            EXPECT_TRUE(f.spots.emplace(s.id, s).second) << "spot ID " << s.id << " twice";
        } else if (name == "Track") {
            f.tracks.push_back({whole("TRACK_ID"), {}});
        } else if (name == "Edge") {
            f.tracks.back().edges.emplace_back(whole("SPOT_SOURCE_ID"), whole("SPOT_TARGET_ID"));
        } else if (name == "TrackID") {
            f.filtered.insert(whole("TRACK_ID"));
        } else if (name == "ImageData") {
            for (const QXmlStreamAttribute& a : xml.attributes())
                f.image[a.name().toString().toStdString()] = a.value().toString().toStdString();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return f;
}

QJsonObject json_file(const fs::path& path) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(read_text(path)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << path;
    return doc.object();
}

bool close_to(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

// The file agrees with tracks.csv (`rows`): a spot per row, at FRAME = frame - 1, in µm = px ×
// `scale` and at the row's time; a track per particle with at least two rows and an edge from each
// of its rows to the next; no spot outside a row.
void expect_same_tracks(const TrackMateFile& f, const Rows& rows, double scale) {
    const std::size_t frame_c = column(rows, "frame"), particle_c = column(rows, "particle"),
                      x_c = column(rows, "x"), y_c = column(rows, "y"),
                      t_c = column(rows, "time_s"), area_c = column(rows, "area_px");
    // Where each particle is, frame by frame, and which particle a centre belongs to.
    std::map<long long, std::vector<long long>> frames_of;
    std::map<std::tuple<long long, double, double>, long long> particle_at;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const long long frame = std::stoll(rows[i][frame_c]);
        const long long particle = std::stoll(rows[i][particle_c]);
        frames_of[particle].push_back(frame);
        particle_at[{frame, std::stod(rows[i][x_c]), std::stod(rows[i][y_c])}] = particle;
    }
    ASSERT_EQ(f.nspots, static_cast<long long>(rows.size() - 1));
    ASSERT_EQ(f.spots.size(), rows.size() - 1);
    std::map<long long, long long> particle_of_spot;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const long long frame = std::stoll(rows[i][frame_c]);
        const double x = std::stod(rows[i][x_c]), y = std::stod(rows[i][y_c]);
        const auto spot = std::find_if(f.spots.begin(), f.spots.end(), [&](const auto& s) {
            return s.second.frame == frame - 1 && s.second.x_px == x && s.second.y_px == y;
        });
        ASSERT_NE(spot, f.spots.end()) << "no spot for the row " << joined(rows[i]);
        const Spot& s = spot->second;
        EXPECT_TRUE(close_to(s.x_um, x * scale)) << s.x_um << " " << x;
        EXPECT_TRUE(close_to(s.y_um, y * scale)) << s.y_um << " " << y;
        EXPECT_EQ(s.t, std::stod(rows[i][t_c])) << joined(rows[i]);
        EXPECT_EQ(s.area_px, std::stod(rows[i][area_c])) << joined(rows[i]);
        particle_of_spot[s.id] = std::stoll(rows[i][particle_c]);
    }
    std::size_t edges = 0;
    std::set<long long> track_ids;
    for (const Track& track : f.tracks) {
        track_ids.insert(track.id);
        const std::vector<long long>& frames = frames_of[track.id];
        EXPECT_EQ(track.edges.size() + 1, frames.size()) << "track " << track.id;
        std::set<long long> linked_from;
        for (const auto& [source, target] : track.edges) {
            ++edges;
            EXPECT_EQ(particle_of_spot[source], track.id);
            EXPECT_EQ(particle_of_spot[target], track.id);
            // From a row to the particle's next one.
            const long long from = f.spots.at(source).frame + 1;
            const auto at = std::find(frames.begin(), frames.end(), from);
            ASSERT_NE(at, frames.end());
            ASSERT_NE(at + 1, frames.end()) << "an edge from the track's last spot";
            EXPECT_EQ(f.spots.at(target).frame + 1, *(at + 1)) << "track " << track.id;
            EXPECT_TRUE(linked_from.insert(source).second) << "two edges from spot " << source;
        }
    }
    std::set<long long> long_enough;
    for (const auto& [particle, frames] : frames_of) {
        if (frames.size() >= 2)
            long_enough.insert(particle);
    }
    EXPECT_EQ(track_ids, long_enough);
    EXPECT_EQ(f.filtered, long_enough);
    EXPECT_EQ(edges, f.spots.size() - f.tracks.size());
}

void expect_valid(const fs::path& xml) {
    const Outcome v = validate(xml);
    if (v.exit_code == -1) {
        if (::geteuid() == 0)
            FAIL() << "xmllint is missing (scripts/install-deps.sh installs it)";
        GTEST_SKIP() << "xmllint is missing and cannot be installed without root";
    }
    EXPECT_EQ(v.exit_code, 0) << v.err;
}

// One run of three robots (ellipses, so that their body axes count) that never touch, with both
// exports, in a video whose name needs escaping in XML; shared by the tests below.
class SeveralObjectsRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        synthetic::SceneOptions scene;
        scene.robots = 3;
        scene.frames = 24;
        scene.radius = 6;
        scene.aspect = 2;
        scene.speed = 30;
        scene.min_distance = 50;
        video_ = new fs::path(
            synthetic::write_synthetic_video(scene, *dir_ / "robots & \"friends\" <1>.avi").video);
        folder_ = new fs::path(*dir_ / "run");
        const Outcome o =
            run_cli({"track", video_->string(), "--set", "tracking.max_objects=all", "--no-video",
                     "--export", "trackmate,csv", "--out", folder_->string()});
        ASSERT_EQ(o.exit_code, 0) << o.err;
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete video_;
        delete dir_;
    }
    static const fs::path& folder() { return *folder_; }

    static inline test::TempDir* dir_ = nullptr;
    static inline fs::path* video_ = nullptr;
    static inline fs::path* folder_ = nullptr;
};

TEST_F(SeveralObjectsRun, TrackMateFileHoldsTheTracksOfTracksCsv) {
    const fs::path xml = folder() / "tracks.xml";
    expect_valid(xml);
    const QJsonObject record = run_json(folder());
    EXPECT_EQ(record["files"]["tracks_xml"].toString().toStdString(), "tracks.xml");
    EXPECT_EQ(record["files"]["tracks_csv"].toString().toStdString(), "tracks.csv");
    const double scale = record["um_per_pixel"].toDouble();
    ASSERT_GT(scale, 0);
    EXPECT_NE(scale, 1.0);

    const TrackMateFile f = read_trackmate(xml);
    const Rows rows = csv_rows(folder() / "tracks.csv");
    ASSERT_GT(rows.size(), 40u);
    expect_same_tracks(f, rows, scale);
    EXPECT_EQ(f.tracks.size(), 3u);
    EXPECT_EQ(f.spatial_units, "µm");
    EXPECT_EQ(f.image.at("filename"), video_->filename().string());
    EXPECT_EQ(fs::path(f.image.at("folder")), fs::canonical(video_->parent_path()) / "");
    EXPECT_EQ(f.image.at("width"), "320");
    EXPECT_EQ(f.image.at("height"), "240");
    EXPECT_EQ(f.image.at("nframes"), "24");
    EXPECT_EQ(std::stod(f.image.at("pixelwidth")), scale);
    EXPECT_EQ(std::stod(f.image.at("pixelheight")), scale);
    EXPECT_TRUE(close_to(std::stod(f.image.at("timeinterval")), 1 / record["fps"].toDouble()));
}

// What `analyze` makes of the run's tracks.csv, however the table names and orders its columns
// and wherever its times and calibration come from, is what the run found itself.
TEST_F(SeveralObjectsRun, AnalyzeOfTheTracksGivesTheRunsOwnSummary) {
    const QJsonObject record = run_json(folder());
    // Shortest round-trip forms, as the run wrote them.
    const std::string scale =
        QString::number(record["um_per_pixel"].toDouble(), 'g', 17).toStdString();
    const std::string rate = QString::number(record["fps"].toDouble(), 'g', 17).toStdString();

    // The run's tracks.csv as TrackMate's spot table: its names, FRAME from 0, positions in
    // pixels, columns in another order, rows in reverse and its three header rows.
    const Rows rows = csv_rows(folder() / "tracks.csv");
    std::string trackmate =
        "LABEL,POSITION_T,TRACK_ID,POSITION_Y,FRAME,POSITION_X,QUALITY\n"
        "Label,T,Track ID,Y,Frame,X,Quality\nLabel,T,Track ID,Y,Frame,X,Quality\n"
        ",(sec),,(pixel),,(pixel),(quality)\n";
    for (std::size_t i = rows.size() - 1; i >= 1; --i) {
        trackmate += "ID" + std::to_string(i) + "," + rows[i][4] + "," + rows[i][1] + "," +
                     rows[i][3] + "," + std::to_string(std::stoll(rows[i][0]) - 1) + "," +
                     rows[i][2] + ",1.0\n";
    }
    write_text(*dir_ / "spots.csv", trackmate);

    const std::string own_summary = read_text(folder() / "tracks_summary.csv");
    const std::string own_ensemble = read_text(folder() / "ensemble_msd.csv");
    const Rows own = csv_rows(folder() / "tracks_summary.csv");
    const std::set<std::string> axis_columns = {"mean_elongation", "mean_axis_heading_deg",
                                                "rotational_diffusion_rad2_s"};
    struct Case {
        const char* name;
        fs::path table;
        std::vector<std::string> options;
        bool body_axis;  // the table holds tracks.csv's axis columns
    };
    const Case cases[] = {
        {"tracks.csv: time_s, x_um, y_um", folder() / "tracks.csv", {}, true},
        {"tracks.csv with --fps and --um-per-pixel",
         folder() / "tracks.csv",
         {"--fps", rate, "--um-per-pixel", scale},
         true},
        {"TrackMate's names", *dir_ / "spots.csv", {"--um-per-pixel", scale}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = *dir_ / ("analysis " + std::to_string(&c - cases));
        std::vector<std::string> args = {"analyze", c.table.string(), "--out", out.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome o = run_cli(args);
        ASSERT_EQ(o.exit_code, 0) << o.err;
        EXPECT_NE(o.out.find(out.string()), std::string::npos) << o.out;
        EXPECT_EQ(read_text(out / "ensemble_msd.csv"), own_ensemble);
        if (c.body_axis) {
            EXPECT_EQ(read_text(out / "tracks_summary.csv"), own_summary);
        } else {
            const Rows summary = csv_rows(out / "tracks_summary.csv");
            ASSERT_EQ(summary.size(), own.size());
            for (std::size_t i = 0; i < own.size(); ++i) {
                for (std::size_t k = 0; k < own[0].size(); ++k) {
                    const bool axis = axis_columns.count(own[0][k]) > 0;
                    // csv_rows leaves out a row's empty last cells.
                    const auto cell = [&](const Rows& r) {
                        return k < r[i].size() ? r[i][k] : std::string();
                    };
                    EXPECT_EQ(cell(summary), i > 0 && axis ? "" : cell(own))
                        << own[0][k] << " of row " << i;
                }
            }
        }
        // The longest track's MSD, and the record of what was read.
        const QJsonObject analysis = json_file(out / "analysis.json");
        EXPECT_EQ(analysis["tracks"]["count"].toDouble(), 3.0);
        EXPECT_EQ(analysis["units"].toString().toStdString(), "µm");
        EXPECT_EQ(analysis["frames"].toDouble(), 24.0);
        EXPECT_GT(csv_rows(out / "msd.csv").size(), 2u);
    }
}

// A table of one particle as trackpy writes it, every second frame, frame 7 named by no row (no
// particle was found there), positions in pixels and no time column: the frame is filled in, so
// that the MSD pairs only rows two frames apart, and the results stay in pixels.
TEST(AnalyzeTable, FillsFramesNoRowNamesAndKeepsPixels) {
    test::TempDir dir;
    write_text(dir / "trackpy.csv",
               "y,x,mass,size,frame,particle\n"
               "10.0,3.0,50.1,2.0,1,7\n10.0,9.0,50.2,2.0,3,7\n10.0,15.0,50.3,2.0,5,7\n"
               "10.0,27.0,50.4,2.0,9,7\n10.0,33.0,50.5,2.0,11,7\n");
    const Outcome o = run_cli(
        {"analyze", (dir / "trackpy.csv").string(), "--fps", "1", "--out", (dir / "out").string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    // Frames 1, 3, 5, 7, 9 and 11 at (frame - 1) s: one lag of 2 s, whose pairs are 1-3, 3-5 and
    // 9-11, each 6 px apart.
    EXPECT_EQ(read_text(dir / "out" / "msd.csv"), "lag_s,msd_um2,pairs\n2.0,36.0,3\n");
    EXPECT_EQ(read_text(dir / "out" / "ensemble_msd.csv"),
              "lag_frames,lag_s,msd_um2,pairs,tracks\n1,2.0,36.0,3,1\n");
    const Rows summary = csv_rows(dir / "out" / "tracks_summary.csv");
    ASSERT_EQ(summary.size(), 2u);
    const std::map<std::string, std::string> expected = {
        {"particle", "7"},       {"first_frame", "1"},       {"last_frame", "11"},
        {"points", "5"},         {"path_length_um", "30.0"}, {"mean_speed_um_s", "3.0"},
        {"straightness", "1.0"}, {"mean_elongation", ""},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(summary[1][column(summary, name)], value) << name;
    const QJsonObject analysis = json_file(dir / "out" / "analysis.json");
    EXPECT_EQ(analysis["frames"].toDouble(), 6.0);
    EXPECT_EQ(analysis["units"].toString().toStdString(), "px");
    EXPECT_EQ(analysis["longest"]["particle"].toDouble(), 7.0);
}

// Each refusal is one line on standard error with its exit code, and writes nothing.
TEST(SharedTracksRefusals, SayWhyInOneLine) {
    test::TempDir dir;
    const std::string header = "frame,particle,x,y,time_s\n";
    struct Case {
        const char* name;
        std::string table;              // written as the table analyze reads; "" for none
        std::vector<std::string> args;  // after the table, or the whole command for track
        int code;
        std::string says;
    };
    const Case cases[] = {
        {"unknown export",
         "",
         {"track", "v.avi", "--export", "trackmate,gif"},
         2,
         "skelvanto track: --export trackmate,gif: \"gif\" is not a format (trackmate, csv)"},
        {"export twice", "", {"track", "v.avi", "--export", "csv,csv"}, 2, "csv given twice"},
        {"missing column",
         "frame,particle,x,time_s\n1,1,2.0,0.0\n",
         {},
         2,
         "no y (or POSITION_Y) column"},
        {"no particle",
         "FRAME,x,y\n0,1,2\n",
         {"--fps", "5"},
         2,
         "no particle (or TRACK_ID) column"},
        {"text for a number",
         header + "1,1,2.0,3.0,0.0\n2,1,abc,3.0,0.1\n",
         {},
         2,
         "line 3: x \"abc\" is not a number"},
        {"fraction of a frame",
         header + "1.5,1,2.0,3.0,0.0\n",
         {},
         2,
         "frame \"1.5\" is not a whole number"},
        {"no time",
         "frame,particle,x,y\n1,1,2.0,3.0\n",
         {},
         2,
         "no time_s (or POSITION_T) column: give the frame rate with --fps"},
        {"two rows of a particle at a frame",
         header + "1,4,2.0,3.0,0.0\n1,4,5.0,3.0,0.0\n",
         {},
         2,
         "particle 4 has two rows at frame 1"},
        {"header only", header, {}, 2, "no rows below its header"},
        {"bad frame rate",
         header + "1,1,2.0,3.0,0.0\n",
         {"--fps", "0"},
         2,
         "--fps 0: expected a positive number"},
        {"no table", "", {"analyze", "--fps", "5"}, 2, "no tracks table given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out";
        std::vector<std::string> args = c.args;
        if (!c.table.empty()) {
            write_text(dir / "t.csv", c.table);
            args.insert(args.begin(), {"analyze", (dir / "t.csv").string(), "--out", out.string()});
        }
        const Outcome o = run_cli(args);
        EXPECT_EQ(o.exit_code, c.code);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_FALSE(fs::exists(out));
    }

    // A tracking run's folder keeps its own files.
    fs::create_directories(dir / "run");
    write_text(dir / "run" / "run.json", "{}");
    write_text(dir / "t.csv", header + "1,1,2.0,3.0,0.0\n");
    const Outcome o =
        run_cli({"analyze", (dir / "t.csv").string(), "--out", (dir / "run").string()});
    EXPECT_EQ(o.exit_code, 4);
    EXPECT_NE(o.err.find("holds a tracking run"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir / "run" / "tracks_summary.csv"));
}

// A run of one object writes tracks.csv and tracks.xml only when asked: its rows are the frames
// it found the object in, and a folder done without them is run again for them.
TEST(SingleObjectExport, WritesTheFramesFoundWhenAsked) {
    test::TempDir dir;
    const fs::path video = test::write_test_video(
        dir / "square.avi",
        {.width = 240, .height = 160, .frames = 10, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& frame, int i) {
            if (i == 3 || i == 4)
                return;  // out of the picture
            const cv::Point c(20 + 5 * i, 60 + 2 * i);
            cv::rectangle(frame, cv::Rect(c.x - 10, c.y - 10, 21, 21), cv::Scalar(0, 0, 0),
                          cv::FILLED);
        });
    const fs::path out = dir / "out";
    const std::vector<std::string> run = {"track", video.string(), "--no-video", "--out",
                                          out.string()};
    const Outcome plain = run_cli(run);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const std::vector<std::string> names = names_in(out);
    EXPECT_FALSE(std::count(names.begin(), names.end(), "tracks.csv"));
    EXPECT_FALSE(std::count(names.begin(), names.end(), "tracks.xml"));
    EXPECT_FALSE(run_json(out)["files"].toObject().contains("tracks_xml"));

    std::vector<std::string> exporting = run;
    exporting.insert(exporting.end(), {"--export", "csv,trackmate"});
    const Outcome exported = run_cli(exporting);
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_EQ(exported.err.find("skipped"), std::string::npos) << exported.err;
    const Rows track = csv_rows(out / "track.csv");
    const Rows tracks = csv_rows(out / "tracks.csv");
    ASSERT_EQ(joined(tracks.at(0)),
              "frame,particle,x,y,time_s,x_um,y_um,area_px,orientation_deg,elongation,"
              "speed_um_s,heading_deg,axis_heading_deg,merged");
    std::size_t k = 1;
    for (std::size_t i = 1; i < track.size(); ++i) {
        if (track[i][column(track, "found")] != "1")
            continue;
        ASSERT_LT(k, tracks.size()) << "no row for frame " << track[i][0];
        const std::vector<std::string>& row = tracks[k++];
        EXPECT_EQ(row[column(tracks, "frame")], track[i][column(track, "frame")]);
        EXPECT_EQ(row[column(tracks, "particle")], "1");
        for (const auto& [ours, theirs] : {std::pair{"x", "x_px"},
                                           {"y", "y_px"},
                                           {"time_s", "time_s"},
                                           {"x_um", "x_um"},
                                           {"area_px", "area_px"},
                                           {"speed_um_s", "speed_um_s"}}) {
            EXPECT_EQ(row[column(tracks, ours)], track[i][column(track, theirs)])
                << ours << " at frame " << track[i][0];
        }
        EXPECT_EQ(row[column(tracks, "elongation")], "");
    }
    EXPECT_EQ(k, tracks.size());
    EXPECT_EQ(tracks.size(), 9u);  // 8 frames found

    expect_valid(out / "tracks.xml");
    const TrackMateFile f = read_trackmate(out / "tracks.xml");
    expect_same_tracks(f, tracks, run_json(out)["um_per_pixel"].toDouble());
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].id, 1);
    const QJsonObject record = run_json(out);
    EXPECT_EQ(record["files"]["tracks_csv"].toString().toStdString(), "tracks.csv");
    EXPECT_EQ(record["files"]["tracks_xml"].toString().toStdString(), "tracks.xml");

    // Done with, now that the files are there.
    const Outcome again = run_cli(exporting);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("skipped"), std::string::npos) << again.err;
}

// batch hands --export to each of its runs.
TEST(BatchExport, EachRunWritesTheExports) {
    test::TempDir dir;
    test::square_video(dir / "a.avi", 4);
    write_text(dir / "m.csv", "video\na.avi\n");
    const Outcome o = run_cli({"batch", (dir / "m.csv").string(), "--no-video", "--export",
                               "trackmate", "--out", (dir / "results").string()});
    ASSERT_EQ(o.exit_code, 0) << o.err;
    const QJsonObject record = run_json(dir / "results" / "a");
    EXPECT_EQ(record["files"]["tracks_xml"].toString().toStdString(), "tracks.xml");
    EXPECT_EQ(read_trackmate(dir / "results" / "a" / "tracks.xml").nspots, 4);
}

}  // namespace
}  // namespace skelvanto
