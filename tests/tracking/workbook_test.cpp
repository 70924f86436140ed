/*
 * Checks the result workbook by writing it to a temporary folder, reading it back and comparing
 * the cells with the values that went in. Small builders make the rows, summary, log and tracks,
 * write_at turns a path into a call of write_workbook, and the sheets are then looked up by name
 * and cell reference. The conversions cell_text and real_cell are first tested alone, and later
 * tests use those results to say what the writer must put into a cell. Where sheets must not
 * influence one another, the raw parts of two files are compared instead of their cells. The
 * locale is the one process-wide state changed here, and the test that changes it has to put it
 * back.
 */
#include "tracking/workbook.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/abandon.h"
#include "support/temp_dir.h"
#include "support/xlsx_reader.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::number_cell;
using test::read_xlsx;
using test::TempDir;
using test::text_cell;
using test::XlsxBook;
using test::XlsxCell;
using test::XlsxSheet;

// U+03BC GREEK SMALL LETTER MU in UTF-8 (the look-alike micro sign U+00B5 is C2 B5).
const std::string kMu = "\xCE\xBC";
// The tests below expect a NaN to leave its cell empty and an infinity to arrive as the text "inf"
// or "-inf", so the two are kept apart here.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Joins the pieces without a separator, so the result has times * piece.size() bytes; with times =
// 0 it is empty.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Builds a cell reference from one column letter and a row counted from 1, so ref('B', 20) is
// "B20". One char cannot name a column past Z, which is enough for the widest sheet here, whose
// last column is T.
std::string ref(char column, std::size_t row) {
    return column + std::to_string(row);
}

// Start Frame 5, Skip Frame 5, 30 frames per second, 0.48 μm per pixel. Several values need all
// 17 significant digits to come back as the same double (4/30, 131 * 0.48, 0.1 + 0.2).
WorkbookRows four_frame_run() {
    // The eight lists are parallel: index i in each of them describes the same processed frame,
    // and write_workbook refuses lists of different lengths. A new row therefore needs an entry in
    // all eight.
    WorkbookRows rows;
    // Frame numbers count from 1 and times from 0, so frame 5 at 30 frames per second lies at 4/30
    // s and frame 20 at 19/30 s.
    rows.frame = {5, 10, 15, 20};
    for (long long f : rows.frame)
        rows.time_s.push_back(static_cast<double>(f - 1) / 30);
    // Frame 10 is the failed one. Its pixel position repeats that of frame 5 (120, 80), so "data
    // 1" shows the repeated position while the motion sheet must leave that row's position empty.
    rows.failed = {0, 1, 0, 0};
    rows.x_pixel = {120, 120, 131, 140};
    rows.y_pixel = {80, 80, 77, 71};
    for (int x : rows.x_pixel)
        rows.x_um.push_back(x * 0.48);
    for (int y : rows.y_pixel)
        rows.y_um.push_back(y * 0.48);
    // These distances are chosen for their digits and do not follow from the positions: frame 15
    // lies (11, -3) px from frame 5, about 5.47 μm, yet its entry is 0.1 + 0.2. A writer that
    // worked R out again instead of copying it would fail the tests.
    rows.r_um = {0.0, 0.0, 0.1 + 0.2, 1e-7 / 3};
    return rows;
}

WorkbookSummary sample_summary() {
    WorkbookSummary s;
    s.file = "/home/zo\xC3\xAB/Vid\xC3\xA9os/" + kMu + "robot run 1.avi";
    s.frames = 300;
    s.fps = 30;
    s.width = 300;
    s.height = 200;
    s.vel_start_end = 10.0 / 7;
    s.vel_per_sec = 0.1 + 0.2;
    s.fails = 1;
    return s;
}

// The closing newline belongs to the expected cell text, so a writer that trimmed the log would be
// noticed. The string is built from kMu while the program starts, which works because kMu is
// defined earlier in the same source file.
const std::string kLog =
    "Video loaded: robot.avi\n"
    "Average velocity (start-end): 1.43 " +
    kMu +
    "m/s\n"
    "1/4 frames were not tracked\n";

// Writes the workbook under the name of `file` (or, when that is taken, with "_2", ...).
std::string write_at(const fs::path& file, const WorkbookRows& rows, const WorkbookSummary& summary,
                     const std::string& log) {
    // Splits the path into folder, stem and extension: "/tmp/d/Data.xlsx" becomes "/tmp/d", "Data"
    // and ".xlsx". The extension keeps its dot.
    const ResultName name{file.parent_path().string(), file.stem().string(),
                          file.extension().string()};
    return write_workbook(name, 1, rows, summary, log);
}

// Meant for a name that is still free: the returned path must equal the one asked for, so a "_2"
// file counts as a failure here. The check is an EXPECT because gtest's ASSERT macros return
// without a value and cannot stand in a function that returns a book. Tests that expect another
// name call write_at directly.
XlsxBook write_and_read(const fs::path& file, const WorkbookRows& rows,
                        const WorkbookSummary& summary, const std::string& log) {
    EXPECT_EQ(write_at(file, rows, summary, log), file.string());
    return read_xlsx(file);
}

// Collects files and folders at every depth as a set, so two snapshots compare equal whatever
// order the file system lists them in. A leftover temporary file would show up as an extra entry.
std::set<fs::path> folder_entries(const fs::path& folder) {
    std::set<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path());
    return names;
}

// Compares all three standard sheets cell by cell, then counts the cells of each sheet. The
// lookups prove that the expected cells are there, and the counts prove that nothing else is.
TEST(Workbook, HoldsEveryRowOfTheRunTheSummaryAndTheLog) {
    TempDir dir;
    const WorkbookRows rows = four_frame_run();
    const WorkbookSummary summary = sample_summary();
    const XlsxBook book = write_and_read(dir / "Data_20240101-120000.xlsx", rows, summary, kLog);

    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"data 1", "data 2", "log"}));

    const XlsxSheet& data1 = book.sheet("data 1");
    const std::string headers[] = {
        "Frame",  "Time [s]",         "Failed",           "X [pi]",
        "Y [pi]", "X [" + kMu + "m]", "Y [" + kMu + "m]", "R [" + kMu + "m]"};
    const std::string columns = "ABCDEFGH";
    for (std::size_t c = 0; c < columns.size(); ++c)
        EXPECT_EQ(data1.at(ref(columns[c], 1)), text_cell(headers[c])) << ref(columns[c], 1);
    for (std::size_t i = 0; i < rows.frame.size(); ++i) {
        // Index i counts from 0 and sheet rows from 1 with the headers in row 1, so entry 0 lands
        // in row 2.
        const std::size_t r = i + 2;
        EXPECT_EQ(data1.at(ref('A', r)), number_cell(static_cast<double>(rows.frame[i]))) << r;
        EXPECT_EQ(data1.at(ref('B', r)), number_cell(rows.time_s[i])) << r;
        EXPECT_EQ(data1.at(ref('C', r)), number_cell(rows.failed[i])) << r;
        EXPECT_EQ(data1.at(ref('D', r)), number_cell(rows.x_pixel[i])) << r;
        EXPECT_EQ(data1.at(ref('E', r)), number_cell(rows.y_pixel[i])) << r;
        EXPECT_EQ(data1.at(ref('F', r)), number_cell(rows.x_um[i])) << r;
        EXPECT_EQ(data1.at(ref('G', r)), number_cell(rows.y_um[i])) << r;
        EXPECT_EQ(data1.at(ref('H', r)), number_cell(rows.r_um[i])) << r;
    }
    // No index column and nothing past the last row.
    EXPECT_EQ(data1.cells.size(), 8 * (rows.frame.size() + 1));

    // This sheet has no header row: the labels stand in column A from row 1 and the values beside
    // them in column B. Eight labels with eight values make the 16 cells counted below.
    const XlsxSheet& data2 = book.sheet("data 2");
    const std::pair<std::string, XlsxCell> summary_rows[] = {
        {"File", text_cell(summary.file)},
        {"Frames", number_cell(300)},
        {"FPS", number_cell(30)},
        {"Width [pi]", number_cell(300)},
        {"Height [pi]", number_cell(200)},
        {"Vel [" + kMu + "m/s] (start-end)", number_cell(10.0 / 7)},
        {"Vel [" + kMu + "m/s] (per sec)", number_cell(0.1 + 0.2)},
        {"Fails", number_cell(1)},
    };
    for (std::size_t i = 0; i < std::size(summary_rows); ++i) {
        EXPECT_EQ(data2.at(ref('A', i + 1)), text_cell(summary_rows[i].first)) << i + 1;
        EXPECT_EQ(data2.at(ref('B', i + 1)), summary_rows[i].second) << i + 1;
    }
    EXPECT_EQ(data2.cells.size(), 16u);

    // The whole log goes into one cell with its line breaks inside, not one row per line.
    const XlsxSheet& log = book.sheet("log");
    EXPECT_EQ(log.at("A1"), text_cell(kLog));
    EXPECT_EQ(log.cells.size(), 1u);
}

// The motion sheet comes after "log" and leaves the three sheets before it byte for byte as a
// workbook without it has them. A frame that was not tracked (frame 10) is a gap: its own row and
// the step after it have empty cells, never zeros.
TEST(Workbook, MotionSheetFollowsTheLogAndLeavesTheOtherSheetsAsTheyWere) {
    TempDir dir;
    const WorkbookRows rows = four_frame_run();
    // The analysis gets the failed flags along with the positions, which is how frame 10 becomes a
    // gap although its row carries a repeated position.
    const MotionAnalysis m =
        analyse_motion(motion_input(rows.time_s, rows.x_um, rows.y_um, rows.failed));
    const ResultName with{dir.path().string(), "with", ".xlsx"};
    const ResultName without{dir.path().string(), "without", ".xlsx"};
    const std::string with_path = write_workbook(with, 1, rows, sample_summary(), kLog, &m);
    write_workbook(without, 1, rows, sample_summary(), kLog);

    // The parts are the files inside the xlsx archive, keyed by their names. Comparing them as raw
    // bytes also catches differences in styles or column widths that reading the cells would not
    // show.
    const auto with_parts = test::read_xlsx_parts(with_path);
    const auto without_parts = test::read_xlsx_parts(without.path());
    for (const char* part :
         {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}) {
        // Checked before the lookup so that a missing sheet is reported with its part name instead
        // of ending in an exception from at().
        ASSERT_TRUE(with_parts.count(part)) << part;
        EXPECT_EQ(with_parts.at(part), without_parts.at(part)) << part;
    }

    const XlsxBook book = read_xlsx(with_path);
    EXPECT_EQ(book.sheet_names(), (std::vector<std::string>{"data 1", "data 2", "log", "motion"}));
    const XlsxSheet& sheet = book.sheet("motion");
    const std::string headers[] = {"Frame",
                                   "Time [s]",
                                   "X [" + kMu + "m]",
                                   "Y [" + kMu + "m]",
                                   "Displacement [" + kMu + "m]",
                                   "Speed [" + kMu + "m/s]",
                                   "Heading [deg]",
                                   "Turning rate [deg/s]"};
    for (std::size_t c = 0; c < std::size(headers); ++c)
        EXPECT_EQ(sheet.at(ref(char('A' + c), 1)), text_cell(headers[c]));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sheet.at(ref('A', i + 2)), number_cell(double(rows.frame[i])));
        EXPECT_EQ(sheet.at(ref('B', i + 2)), number_cell(rows.time_s[i]));
    }
    // A default XlsxCell is what a lookup is expected to give where the sheet has no value, so it
    // can be compared like any other cell.
    const auto empty = XlsxCell{};
    EXPECT_EQ(sheet.at("C2"), number_cell(rows.x_um[0]));
    EXPECT_EQ(sheet.at("D3"), empty);  // frame 10 was not tracked
    EXPECT_EQ(sheet.at("D4"), number_cell(rows.y_um[2]));
    // A step needs a tracked frame at both ends. Row 2 is the first frame and has nothing before
    // it, row 3 was not tracked, and row 4 follows the gap. Row 5 has a step and a heading, but
    // its turning rate would need the heading of row 4 as well, so H5 stays empty.
    for (const char* gap : {"E2", "F2", "E3", "F3", "G3", "E4", "F4", "G4", "H4", "H5"})
        EXPECT_EQ(sheet.at(gap), empty) << gap;
    // Frame 15 to 20: (9, -6) px of 0.48 µm in 5 / 30 s.
    const double step = std::hypot(9 * 0.48, 6 * 0.48);
    // The step is hypot(4.32, 2.88), about 5.19 μm, and over 1/6 s that gives a speed of about
    // 31.2 μm/s. A small tolerance is allowed because the analysis may round in another order than
    // this line.
    EXPECT_NEAR(sheet.at("E5").number, step, 1e-12);
    EXPECT_NEAR(sheet.at("F5").number, step / (5.0 / 30), 1e-9);
    // The image's y axis is used as it is, without turning it round: y falls from 77 to 71, so the
    // heading is negative, about -33.7 degrees.
    EXPECT_NEAR(sheet.at("G5").number, std::atan2(-6.0, 9.0) * 180 / 3.141592653589793, 1e-9);

    // Below an empty row, the summary; four frames give one lag, too few for a fit or a slope,
    // whose cells stay empty.
    const std::string labels[] = {"D [" + kMu + "m\u00b2/s] (MSD fit)",
                                  "v [" + kMu + "m/s] (MSD fit)",
                                  "\u03b1 (MSD log-log slope, lags 1-10)",
                                  "Straightness (net / path)",
                                  "Path length [" + kMu + "m]",
                                  "Net displacement [" + kMu + "m]",
                                  "Mean frame interval [s]",
                                  "MSD fit lags",
                                  "Localisation error \u03c3 [" + kMu + "m] (MSD fit)",
                                  "Tracked time [s]",
                                  "Mean speed along the path [" + kMu + "m/s]",
                                  "Net velocity [" + kMu + "m/s]"};
    // The entries pair with the labels above by index. The mean frame interval counts the
    // untracked frame too: frames 5 to 20 span 0.5 s in three intervals, which gives 1/6 s. The
    // last two values are the path length and the net displacement, each divided by the tracked
    // time.
    const XlsxCell values[] = {
        empty,
        empty,
        empty,
        number_cell(m.summary.straightness),
        number_cell(m.summary.path_length_um),
        number_cell(m.summary.net_displacement_um),
        number_cell((rows.time_s[3] - rows.time_s[0]) / 3),
        number_cell(1),
        empty,
        number_cell(m.summary.tracked_time_s),
        number_cell(m.summary.path_length_um / m.summary.tracked_time_s),
        number_cell(m.summary.net_displacement_um / m.summary.tracked_time_s)};
    // The layout follows from the number of rows: headers in row 1, four frames in rows 2 to 5, an
    // empty row 6, twelve summary rows 7 to 18, an empty row 19 and the MSD table from row 20. A
    // frame or a summary line more moves everything below it.
    EXPECT_EQ(sheet.at("A6"), empty);
    for (std::size_t k = 0; k < std::size(labels); ++k) {
        EXPECT_EQ(sheet.at(ref('A', 7 + k)), text_cell(labels[k])) << k;
        EXPECT_EQ(sheet.at(ref('B', 7 + k)), values[k]) << labels[k];
    }
    // Tracked frames 5, 15 and 20 make one path across the gap.
    EXPECT_NEAR(m.summary.path_length_um, 0.48 * (std::hypot(11, 3) + std::hypot(9, 6)), 1e-12);

    // Below another empty row, the MSD table: lag 1 has one pair, frames 15 and 20.
    EXPECT_EQ(sheet.at("A20"), text_cell("Lag [frames]"));
    EXPECT_EQ(sheet.at("C20"), text_cell("MSD [" + kMu + "m\u00b2]"));
    EXPECT_EQ(sheet.at("A21"), number_cell(1));
    EXPECT_EQ(sheet.at("B21"), number_cell(m.msd[0].lag_s));
    // With a single pair the mean squared displacement is just that step squared, about 26.96 μm²,
    // and column D gives the number of pairs behind it.
    EXPECT_NEAR(sheet.at("C21").number, step * step, 1e-12);
    EXPECT_EQ(sheet.at("D21"), number_cell(1));
    // The table ends after lag 1, although frames 5 and 15 were both tracked and lie two processed
    // frames apart: a run of four frames is given one lag.
    EXPECT_EQ(sheet.at("A22"), empty);
}

// Eight empty lists have equal lengths, so such a run is accepted and written. The cell count of 8
// is the header row alone.
TEST(Workbook, RunWithoutProcessedFramesHasOnlyTheHeaderRow) {
    TempDir dir;
    const XlsxBook book = write_and_read(dir / "Data.xlsx", WorkbookRows{}, sample_summary(), kLog);
    const XlsxSheet& data1 = book.sheet("data 1");
    EXPECT_EQ(data1.at("A1"), text_cell("Frame"));
    EXPECT_EQ(data1.at("H1"), text_cell("R [" + kMu + "m]"));
    EXPECT_EQ(data1.cells.size(), 8u);
}

// Reals are compared bit for bit: printing them with fewer than 17 significant digits, or in the
// user's number format, gives a different double or no number at all.
TEST(Workbook, RealsReadBackAsTheSameDouble) {
    // Each kind of value can go wrong in its own way. 1e16 + 2 is 10000000000000002 and needs all
    // 17 digits, or the 2 is lost. The largest double would overflow if its last digit were
    // rounded up, and 2.2250738585072014e-308 is the smallest normal double. -0.0 has a sign that
    // plain comparison ignores.
    const double values[] = {
        0.1 + 0.2,
        1.0 / 3,
        62.879999999999995,
        -1234.5678901234567,
        1e16 + 2,
        1.7976931348623157e308,
        2.2250738585072014e-308,
        1e-7 / 3,
        0.5,
        -0.0,
    };
    WorkbookRows rows;
    for (double v : values) {
        // Every row carries frame number 1, so the rows can only be told apart by their position
        // in the lists: a repeated frame number must not merge or drop rows.
        rows.frame.push_back(1);
        rows.time_s.push_back(v);
        rows.failed.push_back(0);
        rows.x_pixel.push_back(0);
        rows.y_pixel.push_back(0);
        rows.x_um.push_back(v);
        rows.y_um.push_back(-v);
        // Dividing by three gives further values with long decimals, and for the smallest normal
        // double it gives a subnormal one, which must survive the trip as well.
        rows.r_um.push_back(v / 3);
    }
    TempDir dir;
    const XlsxBook book = write_and_read(dir / "Data.xlsx", rows, sample_summary(), kLog);
    const XlsxSheet& data1 = book.sheet("data 1");
    for (std::size_t i = 0; i < rows.frame.size(); ++i) {
        const std::size_t r = i + 2;
        EXPECT_EQ(data1.at(ref('B', r)), number_cell(rows.time_s[i])) << r;
        EXPECT_EQ(data1.at(ref('F', r)), number_cell(rows.x_um[i])) << r;
        EXPECT_EQ(data1.at(ref('G', r)), number_cell(rows.y_um[i])) << r;
        EXPECT_EQ(data1.at(ref('H', r)), number_cell(rows.r_um[i])) << r;
    }
}

// ---- How a text becomes a cell -----------------------------------------------------------------

// `text` gives a cell that holds `expected` and spells it the same way in the file.
void expect_cell_text(const char* name, const std::string& text, const std::string& expected) {
    // The ASSERT keeps an empty optional from being dereferenced. It returns from this helper
    // only, so the caller's loop goes on with its next case.
    SCOPED_TRACE(name);
    const std::optional<CellText> cell = cell_text(text);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->text, expected);
    EXPECT_EQ(cell->spelled, expected);
}

// A cell has two forms: the text a reader sees and its spelling in the file. XML 1.0 cannot carry
// most control characters and its parsers turn a carriage return into a newline, so these are
// spelled _xHHHH_, while tab, newline and 0x7F stay. Text that already looks like such an escape
// gets its leading underscore spelled _x005F_, or it would be read back as a character. "_x12_"
// has too few digits to be an escape and is left alone.
TEST(CellText, KeepsTheTextCharacterForCharacter) {
    const struct {
        const char* name;
        // A std::string with an explicit length is needed for the case with a zero byte, since a C
        // string would end there. Some literals are split in two because a hex escape takes in
        // every hex digit that follows: "\x01c" would be the single byte 0x1C.
        std::string text;
        std::string spelled;  // in the file, where it differs from the text
    } cases[] = {
        {"lines", kLog, ""},
        {"only the closing newline", "\n", ""},
        {"markup characters", "He said \"stop\" & <left> at 'once'\n", ""},
        {"non-ASCII",
         "Gr\xC3\xB6\xC3\x9F"
         "e 5 " +
             kMu + "m \xE2\x80\x94 \xE4\xB8\xAD \xF0\x9F\x98\x80\n",
         ""},
        {"whitespace at both ends", "  indented\tcolumn\n\n  ", ""},
        {"a path", sample_summary().file, ""},
        {"a path with markup", "C:/Users/A & B/<robot> \"1\".avi", ""},
        {"carriage returns and control characters",
         std::string("a\r\nb\x01"
                     "c\x1f\x7f\n"),
         std::string("a_x000D_\nb_x0001_c_x001F_\x7f\n")},
        {"a character written as zero byte", std::string("before\0after\n", 13),
         "before_x0000_after\n"},
        {"escape look-alikes", "_x0041_ _x00e9_ _x12_ __x0041__\n",
         "_x005F_x0041_ _x005F_x00e9_ _x12_ __x005F_x0041__\n"},
        {"a path with an escape look-alike", "/data/_x0041_ run.avi",
         "/data/_x005F_x0041_ run.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CellText> cell = cell_text(c.text);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->text, c.text);
        // An empty entry in the table means that the spelling equals the text. No case expects an
        // empty spelling, so the two meanings cannot clash.
        EXPECT_EQ(cell->spelled, c.spelled.empty() ? c.text : c.spelled);
    }
}

// Bytes that form no valid sequence are replaced one by one: the overlong slash gives two
// replacement characters, the surrogate three and the value past U+10FFFF four. U+FFFF differs
// because its three bytes are well-formed UTF-8 for a character XML does not allow, so the whole
// sequence becomes one replacement.
TEST(CellText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"a stray byte and a cut sequence", "bad \xFF byte, cut \xCE",
         "bad " + r + " byte, cut " + r},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a" + r + r + "b"},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"a code point past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"the noncharacter U+FFFF", "\xEF\xBF\xBF", r},
    };
    for (const auto& c : cases)
        expect_cell_text(c.name, c.text, c.expected);
}

// Both calls have length zero, but a default string_view also has a null data pointer, which must
// not be read. No cell at all is expected, not a cell with an empty text.
TEST(CellText, EmptyTextGivesNoCell) {
    EXPECT_FALSE(cell_text(""));
    EXPECT_FALSE(cell_text(std::string_view()));
}

// A cell holds at most 32767 characters; a longer text keeps its beginning, cut between
// characters.
TEST(CellText, LongerThanACellHoldsIsCutAtTheLimit) {
    // The limit counts UTF-16 units, not bytes. The 32767 letters mu fit although they take 65534
    // bytes. After 32766 letters an emoji would end at unit 32768, so it is dropped whole, and the
    // "b" behind it is not pulled forward into the free place. After 32765 letters the emoji ends
    // exactly at the limit and stays.
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"exactly at the limit", std::string(32767, 'a'), std::string(32767, 'a')},
        {"one past the limit", std::string(32768, 'a'), std::string(32767, 'a')},
        {"many lines", repeat("Frame 12 tracked\n", 3000),
         repeat("Frame 12 tracked\n", 3000).substr(0, 32767)},
        {"two-byte characters at the limit", repeat(kMu, 32767), repeat(kMu, 32767)},
        {"two-byte characters past the limit", repeat(kMu, 40000), repeat(kMu, 32767)},
        {"a wide character across the limit", std::string(32766, 'a') + emoji + "b",
         std::string(32766, 'a')},
        {"wide characters up to the limit", std::string(32765, 'a') + emoji + "b",
         std::string(32765, 'a') + emoji},
    };
    for (const auto& c : cases)
        expect_cell_text(c.name, c.text, c.expected);
}

// Characters XML cannot carry are spelled with seven characters each in the file, and the file's
// spelling must stay within the limit too: the text is cut earlier but still written.
TEST(CellText, LongTextWithControlCharactersKeepsItsBeginning) {
    // One repetition has 10 characters but takes 22 in the file: "tracked" 7, the control
    // character 7, the carriage return 7 and the newline 1. With room for 32767, 1489 repetitions
    // use 32758 and one more "tracked" reaches 32765; the next escape no longer fits. The kept
    // text is therefore 14897 characters long, less than half the limit.
    const std::string text = repeat("tracked\x01\r\n", 5000);
    const std::optional<CellText> cell = cell_text(text);
    ASSERT_TRUE(cell);
    // The lower bound is the worst case, in which every character needs seven in the file. The
    // text is plain ASCII, so its size in bytes is also its number of characters.
    EXPECT_GE(cell->text.size(), 32767u / 7);
    EXPECT_LE(cell->text.size(), 32767u);
    EXPECT_EQ(cell->text, text.substr(0, cell->text.size()));
    EXPECT_LE(cell->spelled.size(), kMaxCellChars);
    // Cut no earlier than the next character's spelling (at most seven characters) needs.
    EXPECT_GT(cell->spelled.size() + 7, kMaxCellChars);
}

// ---- How a real becomes a cell -----------------------------------------------------------------

TEST(RealCell, NotANumberIsNoCellInfinityIsTextAndEveryOtherValueItself) {
    // The kind of the variant is part of the result: std::monostate stands for no cell, a string
    // for a text cell and a double for a number cell. The smallest subnormal and the largest
    // finite double are there to show that the extremes stay numbers and are not taken for zero or
    // infinity.
    const struct {
        double value;
        CellValue expected;
    } cases[] = {
        {kNaN, std::monostate{}},
        {-kNaN, std::monostate{}},
        {kInf, std::string("inf")},
        {-kInf, std::string("-inf")},
        {0.0, 0.0},
        {-0.0, -0.0},
        {0.1 + 0.2, 0.1 + 0.2},
        {1.7976931348623157e308, 1.7976931348623157e308},
        {-4.9406564584124654e-324, -4.9406564584124654e-324},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const CellValue cell = real_cell(c.value);
        // The kinds must agree before the contents are compared, because std::get throws when the
        // variant holds another type. For std::monostate this check is the whole comparison.
        ASSERT_EQ(cell.index(), c.expected.index());
        if (const auto* number = std::get_if<double>(&c.expected)) {
            // Bit for bit: -0.0 stays negative.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(cell)),
                      std::bit_cast<std::uint64_t>(*number));
        } else if (const auto* text = std::get_if<std::string>(&c.expected)) {
            EXPECT_EQ(std::get<std::string>(cell), *text);
        }
    }
}

// ---- The writer applies both -------------------------------------------------------------------

TEST(Workbook, EveryTextCellHoldsWhatCellTextGives) {
    // One log brings together an invalid byte, a control character, an escape look-alike and a
    // wide character, and is then made too long. The repeated line has 18 characters, so 2000 of
    // them give 36000, already over the limit before the carriage returns are spelled out.
    const std::string log =
        "bad \xFF byte\x01 _x0041_ \xF0\x9F\x98\x80\n" + repeat("Frame 12 tracked\r\n", 2000);
    const struct {
        const char* name;
        std::string file;
    } files[] = {
        {"a path", "/data/_x0041_ r\xFFun \"1\" & <2>.avi"},
        {"no path", ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        WorkbookSummary summary = sample_summary();
        summary.file = f.file;
        TempDir dir;
        const XlsxBook book = write_and_read(dir / "Data.xlsx", four_frame_run(), summary, log);
        // The expectation comes from cell_text itself, so this test covers the writer's use of it;
        // the CellText tests above pin down the conversion. The comparison is with the text and
        // not the spelling, since the reader gives back the decoded form.
        const std::optional<CellText> file_cell = cell_text(f.file);
        EXPECT_EQ(book.sheet("data 2").at("B1"),
                  file_cell ? text_cell(file_cell->text) : XlsxCell{});
        // With an empty path B1 has no cell, and this shows that the next label still stands in
        // row 2: a missing value must not move the rows below it.
        EXPECT_EQ(book.sheet("data 2").at("A2"), text_cell("Frames"));
        const XlsxCell& log_cell = book.sheet("log").at("A1");
        EXPECT_EQ(log_cell, text_cell(cell_text(log)->text));
        // The invalid byte grows to three bytes when it is replaced, but the cut removes
        // thousands, so the cell's text must still be the shorter one.
        EXPECT_LT(log_cell.text.size(), log.size());  // the log was cut
    }
}

TEST(Workbook, EveryRealCellHoldsWhatRealCellGives) {
    WorkbookRows rows = four_frame_run();
    // Index 1 is sheet row 3. The checks below also look at neighbours, such as A3, F4 and the
    // label A6, because skipping an empty cell must not shift the cells around it.
    rows.time_s[1] = kNaN;
    rows.x_um[1] = kInf;
    rows.y_um[1] = -kInf;
    rows.r_um[1] = kNaN;
    WorkbookSummary summary = sample_summary();
    summary.vel_start_end = kInf;
    summary.vel_per_sec = kNaN;

    TempDir dir;
    const XlsxBook book = write_and_read(dir / "Data.xlsx", rows, summary, kLog);
    const XlsxSheet& data1 = book.sheet("data 1");
    EXPECT_EQ(data1.at("B3"), XlsxCell{});
    EXPECT_EQ(data1.at("F3"), text_cell("inf"));
    EXPECT_EQ(data1.at("G3"), text_cell("-inf"));
    EXPECT_EQ(data1.at("H3"), XlsxCell{});
    EXPECT_EQ(data1.at("A3"), number_cell(10));
    EXPECT_EQ(data1.at("F4"), number_cell(rows.x_um[2]));
    const XlsxSheet& data2 = book.sheet("data 2");
    EXPECT_EQ(data2.at("B6"), text_cell("inf"));
    EXPECT_EQ(data2.at("B7"), XlsxCell{});
    EXPECT_EQ(data2.at("A6"), text_cell("Vel [" + kMu + "m/s] (start-end)"));
    EXPECT_EQ(data2.at("B8"), number_cell(1));
}

// A workbook that cannot be written leaves nothing behind; one whose name is taken, even by a
// folder, takes the next free name and leaves the folder as it was.
TEST(Workbook, UnwritablePathThrowsAndLeavesNoFile) {
    const struct {
        const char* name;
        // Sets the scene inside a fresh folder and returns the path to write to. The temporary
        // ofstream objects close their files at the end of their statements, so everything is on
        // disk before the folder is listed.
        std::function<fs::path(const fs::path&)> prepare;  // returns the workbook's path
        const char* lands_at;                              // nullptr: nothing is written
    } cases[] = {
        {"missing folder", [](const fs::path& d) { return d / "Results" / "Data.xlsx"; }, nullptr},
        {"folder is a file",
         [](const fs::path& d) {
             std::ofstream(d / "Results") << "not a folder";
             return d / "Results" / "Data.xlsx";
         },
         nullptr},
        {"name taken by a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "Data.xlsx");
             std::ofstream(d / "Data.xlsx" / "keep.txt") << "keep";
             return d / "Data.xlsx";
         },
         "Data_2.xlsx"},
        {"empty name taken by a folder",
         [](const fs::path& d) {
             fs::create_directory(d / "Data.xlsx");
             return d / "Data.xlsx";
         },
         "Data_2.xlsx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = c.prepare(dir.path());
        // Taken after prepare, so the folders and files it made are part of the expected state.
        std::set<fs::path> before = folder_entries(dir.path());
        if (c.lands_at) {
            EXPECT_EQ(write_at(path, four_frame_run(), sample_summary(), kLog),
                      (dir / c.lands_at).string());
            EXPECT_NO_THROW(read_xlsx(dir / c.lands_at));
            // A successful write may add exactly one entry, the file under the next free name. The
            // comparison of the whole tree below then covers both outcomes: keep.txt must still be
            // there, and no temporary file may remain even after a failure.
            before.insert(dir / c.lands_at);
        } else {
            EXPECT_THROW(write_at(path, four_frame_run(), sample_summary(), kLog), Abandon);
        }
        EXPECT_EQ(folder_entries(dir.path()), before);
        // In these cases the requested path is missing or is a folder; a regular file there would
        // mean that the folder was replaced or that the failed write left something behind.
        EXPECT_FALSE(fs::is_regular_file(path));
    }
}

TEST(Workbook, RowListsOfUnequalLengthAreRefused) {
    // Each of the eight lists is made one entry too short in turn, so leaving any single list out
    // of the length check would be noticed. The last entry makes one list too long, which a check
    // for "too short" alone would let through.
    const std::function<void(WorkbookRows&)> shorten[] = {
        [](WorkbookRows& r) { r.frame.pop_back(); },
        [](WorkbookRows& r) { r.time_s.pop_back(); },
        [](WorkbookRows& r) { r.failed.pop_back(); },
        [](WorkbookRows& r) { r.x_pixel.pop_back(); },
        [](WorkbookRows& r) { r.y_pixel.pop_back(); },
        [](WorkbookRows& r) { r.x_um.pop_back(); },
        [](WorkbookRows& r) { r.y_um.pop_back(); },
        [](WorkbookRows& r) { r.r_um.pop_back(); },
        [](WorkbookRows& r) { r.r_um.push_back(1.0); },
    };
    for (std::size_t k = 0; k < std::size(shorten); ++k) {
        SCOPED_TRACE(k);
        // The rows are built anew for each case, since the change from the case before would
        // otherwise remain in them.
        WorkbookRows rows = four_frame_run();
        shorten[k](rows);
        TempDir dir;
        const fs::path path = dir / "Data.xlsx";
        EXPECT_THROW(write_at(path, rows, sample_summary(), kLog), Abandon);
        EXPECT_FALSE(fs::exists(path));
    }
}

// The application runs in the user's locale; one with a decimal comma must not reach the file,
// whose numbers, margins and sizes are written with a point.
TEST(Workbook, DecimalCommaLocaleDoesNotChangeTheFile) {
    TempDir dir;
    const fs::path plain = dir / "plain.xlsx";
    write_at(plain, four_frame_run(), sample_summary(), kLog);

    // Copied into a string because setlocale returns a pointer to storage that a later call may
    // overwrite. The reference file is written before the locale changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        // The install script makes the locale; only a user who could not run it as root lacks it.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
        FAIL() << "the locale de_DE.UTF-8 is missing although the install script ran as root";
    }
    // Records how a real is printed while the German locale is in force. The result is judged only
    // after the locale is restored, because a failing ASSERT leaves the test at once and would
    // skip the restoring.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const fs::path german = dir / "german.xlsx";
    // The locale belongs to the whole process, so an exception from the writer must not carry the
    // decimal comma into the tests that run afterwards. It is passed on once the old locale is
    // back.
    try {
        write_at(german, four_frame_run(), sample_summary(), kLog);
    } catch (...) {
        std::setlocale(LC_ALL, previous.c_str());
        throw;
    }
    std::setlocale(LC_ALL, previous.c_str());
    // Without this check a locale that prints a decimal point would make the two files equal and
    // the test would prove nothing.
    ASSERT_STREQ(probe, "1,5") << "the locale does not use a decimal comma";

    auto expected = test::read_xlsx_parts(plain);
    auto actual = test::read_xlsx_parts(german);
    expected.erase("docProps/core.xml");  // holds the time of writing
    actual.erase("docProps/core.xml");
    EXPECT_EQ(actual, expected);
}

// Row numbers of many digits: every value lands in its own cell ("B2" is not "B20").
TEST(Workbook, LongRunKeepsEveryRowInOrder) {
    // With the header the rows run to 20001, so the references reach five digits, and the sheet
    // must hold 8 * 20001 = 160008 cells.
    const std::size_t n = 20000;
    WorkbookRows rows;
    for (std::size_t i = 0; i < n; ++i) {
        const auto f = static_cast<long long>(i + 1);
        rows.frame.push_back(f);
        rows.time_s.push_back(static_cast<double>(f - 1) / 30);
        rows.failed.push_back(i % 7 == 0);
        rows.x_pixel.push_back(static_cast<int>(i % 640));
        rows.y_pixel.push_back(static_cast<int>(i % 480));
        rows.x_um.push_back((i % 640) * 0.48);
        rows.y_um.push_back((i % 480) * 0.48);
        rows.r_um.push_back(std::sqrt(static_cast<double>(i)) * 0.48);
    }
    TempDir dir;
    const XlsxBook book = write_and_read(dir / "Data.xlsx", rows, sample_summary(), kLog);
    const XlsxSheet& data1 = book.sheet("data 1");
    ASSERT_EQ(data1.cells.size(), 8 * (n + 1));
    // Every 97th row keeps the test short. The step is not a multiple of 7, so the sampled rows
    // include both failed and tracked frames. The last sample is index 19982, which is why the
    // final row is checked separately below.
    for (std::size_t i = 0; i < n; i += 97) {
        const std::size_t r = i + 2;
        EXPECT_EQ(data1.at(ref('A', r)), number_cell(static_cast<double>(rows.frame[i]))) << r;
        EXPECT_EQ(data1.at(ref('B', r)), number_cell(rows.time_s[i])) << r;
        EXPECT_EQ(data1.at(ref('C', r)), number_cell(rows.failed[i])) << r;
        EXPECT_EQ(data1.at(ref('H', r)), number_cell(rows.r_um[i])) << r;
    }
    EXPECT_EQ(data1.at(ref('A', n + 1)), number_cell(static_cast<double>(n)));
    EXPECT_EQ(data1.at(ref('H', n + 1)), number_cell(rows.r_um.back()));
}

// ---- Several tracks ----------------------------------------------------------------------------

// A run of five processed frames (Start Frame 10, Skip Frame 5) and two tracks: number 1 in
// frames 10, 15, 20 and 30 (not found in 25), merged with number 2 in frame 20; number 2 in
// frames 15 and 20. 0.5 µm per pixel. The analysis is made by hand so that every value tells
// where it came from: the speed of a step ending at frame f of track n is f + n / 10, and its
// heading -f.
struct TwoTracks {
    MultiTrackRecord record;
    MultiTrackAnalysis analysis;
    double pixel_dist = 0.5;
    // The tests keep the TwoTracks in a named variable for as long as the view is used, and make
    // their changes to it before asking for the view.
    MultiTrackView view() const { return {record, analysis, pixel_dist}; }
};

TwoTracks two_tracks() {
    TwoTracks t;
    MultiTrackRecord& r = t.record;
    r.active = true;
    r.frames = {10, 15, 20, 25, 30};
    for (long long f : r.frames)
        r.times_s.push_back(double(f - 10) / 30);
    // The remaining columns are formulas of the frame number, so a value from the wrong row or
    // column is noticed: frame 15 has area 55, orientation 30 and elongation 1.15. The orientation
    // is filled in even when the axis is not meaningful, and the sheet must then leave that cell
    // empty.
    const auto row = [&](long long f, double x, double y, bool axis, bool merged) {
        ObjectRow o;
        o.frame = f;
        o.time_s = double(f - 10) / 30;
        o.x_px = x;
        o.y_px = y;
        o.area_px = 40 + double(f);
        o.orientation_deg = 2 * double(f);
        o.elongation = 1 + double(f) / 100;
        o.axis_meaningful = axis;
        o.merged = merged;
        return o;
    };
    r.tracks = {{1,
                 {row(10, 100.25, 50, true, false), row(15, 103, 51.5, true, false),
                  row(20, 0.1 + 0.2, 53, false, true), row(30, 110, 57, true, false)}},
                {2, {row(15, 20, 80, false, false), row(20, 22.5, 79, true, true)}}};
    r.longest = 1;

    for (const ObjectTrack& track : r.tracks) {
        TrackAnalysis a;
        a.number = track.number;
        a.first_frame = track.rows.front().frame;
        a.last_frame = track.rows.back().frame;
        a.points = track.rows.size();
        // The processed frames from the first row's to the last's, the missing one a gap.
        for (long long f : r.frames) {
            // Motion is kept per processed frame and not per row. Track 1 has four rows but five
            // motion entries, because the missing frame 25 counts as a gap; track 2 has two of
            // each. Using a row's index for both would give track 1's row for frame 30 the entry
            // of frame 25.
            if (f < a.first_frame || f > a.last_frame)
                continue;
            FrameMotion m;
            m.time_s = double(f - 10) / 30;
            // The first frame of a track has no step behind it and frame 25 has no object, so both
            // keep their speed and heading unset.
            if (f != a.first_frame && f != 25 && f != 30) {
                m.speed_um_s = double(f) + track.number / 10.0;
                m.heading_deg = -double(f);
            }
            // Frame 30 is reached by track 1 alone, hence the fixed 30.1. It has a speed although
            // frame 25 is a gap, so that the row after the gap can be recognised by a value of its
            // own.
            if (f == 30) {
                m.speed_um_s = 30.1;
                m.heading_deg = -30;
            }
            a.motion.frames.push_back(m);
        }
        t.analysis.tracks.push_back(a);
    }
    TrackAnalysis& one = t.analysis.tracks[0];
    // There is one entry per row here, unlike the motion entries: four for the rows 10, 15, 20 and
    // 30. Frame 10 has no heading to measure against and frame 20 no meaningful axis, so both are
    // empty.
    one.axis_heading_deg = {std::nullopt, 30, std::nullopt, 45};
    one.motion.summary.fit.valid = true;
    one.motion.summary.fit.diffusion_um2_s = 0.25;
    one.motion.summary.fit.lags_used = 3;
    one.motion.summary.alpha = 1.25;
    one.motion.summary.net_velocity_um_s = 16.5;
    one.mean_elongation = 1.2;
    one.mean_axis_heading_deg = 37.5;
    one.rotational_diffusion_rad2_s = 0.125;
    TrackAnalysis& two = t.analysis.tracks[1];
    two.axis_heading_deg = {std::nullopt, 60};
    two.motion.summary.fit.valid = true;
    // A negative diffusion coefficient from a valid fit is expected in the sheet as the text
    // kNegativeDiffusion. The NaN and the infinity that follow cover the other two ways in which a
    // summary value is not written as a number.
    two.motion.summary.fit.diffusion_um2_s = -0.5;
    two.motion.summary.alpha = kNaN;
    two.mean_elongation = kInf;
    two.mean_axis_heading_deg = 60;
    // rotational_diffusion_rad2_s stays NaN: too few rows.

    t.analysis.ensemble.points = {{1, 1.0 / 6, 2.5, 3, 2}, {2, 1.0 / 3, std::nullopt, 0, 0}};
    return t;
}

// The sheet "tracks" comes last, whether or not there is a "motion" sheet, and leaves every sheet
// before it byte for byte as a workbook without it has them.
TEST(Workbook, TracksSheetComesLastAndLeavesTheOtherSheetsAsTheyWere) {
    const WorkbookRows rows = four_frame_run();
    const MotionAnalysis m =
        analyse_motion(motion_input(rows.time_s, rows.x_um, rows.y_um, rows.failed));
    const TwoTracks t = two_tracks();
    const MultiTrackView view = t.view();
    // A null motion pointer means that no motion sheet is written. The tracks sheet is thus tried
    // both as the fifth and as the fourth sheet.
    const struct {
        const MotionAnalysis* motion;
        std::vector<std::string> sheets;
    } cases[] = {
        {&m, {"data 1", "data 2", "log", "motion", "tracks"}},
        {nullptr, {"data 1", "data 2", "log", "tracks"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheets.size());
        TempDir dir;
        const ResultName with{dir.path().string(), "with", ".xlsx"};
        const ResultName without{dir.path().string(), "without", ".xlsx"};
        write_workbook(with, 1, rows, sample_summary(), kLog, c.motion, &view);
        write_workbook(without, 1, rows, sample_summary(), kLog, c.motion);

        const XlsxBook book = read_xlsx(with.path());
        EXPECT_EQ(book.sheet_names(), c.sheets);
        EXPECT_EQ(book.sheet("tracks").at("A1"), text_cell("Particle"));
        // Row 3 is the second row of track 1, frame 15, whose x of 103 px at 0.5 μm per pixel
        // gives 51.5 μm.
        EXPECT_EQ(book.sheet("tracks").at("F3"), number_cell(103 * 0.5));

        const auto with_parts = test::read_xlsx_parts(with.path());
        const auto without_parts = test::read_xlsx_parts(without.path());
        // Sheet parts are numbered from 1, and stopping before c.sheets.size() leaves out the
        // tracks sheet, which the second file does not have.
        for (std::size_t k = 1; k < c.sheets.size(); ++k) {
            const std::string part = "xl/worksheets/sheet" + std::to_string(k) + ".xml";
            EXPECT_EQ(with_parts.at(part), without_parts.at(part)) << part;
        }
    }
}

// Every object's row, then each track's summary, then the ensemble MSD, an empty row between
// them. A value that does not exist is an empty cell; an infinite one the text "inf".
TEST(Workbook, TracksSheetHoldsEveryRowEveryTrackAndTheEnsemble) {
    TempDir dir;
    const TwoTracks t = two_tracks();
    const MultiTrackView view = t.view();
    const ResultName name{dir.path().string(), "Data", ".xlsx"};
    write_workbook(name, 1, four_frame_run(), sample_summary(), kLog, nullptr, &view);
    const XlsxBook book = read_xlsx(name.path());
    const XlsxSheet& sheet = book.sheet("tracks");
    const XlsxCell empty{};

    const std::string headers[] = {"Particle",
                                   "Frame",
                                   "Time [s]",
                                   "X [px]",
                                   "Y [px]",
                                   "X [" + kMu + "m]",
                                   "Y [" + kMu + "m]",
                                   "Area [px\u00b2]",
                                   "Orientation [deg]",
                                   "Elongation",
                                   "Speed [" + kMu + "m/s]",
                                   "Heading [deg]",
                                   "Axis to heading [deg]",
                                   "Merged"};
    for (std::size_t c = 0; c < std::size(headers); ++c)
        EXPECT_EQ(sheet.at(ref(char('A' + c), 1)), text_cell(headers[c]));
    EXPECT_EQ(sheet.at("O1"), empty);

    // Row by row: particle, frame, x and y in pixels, speed, heading, axis to heading, merged;
    // std::nullopt for an empty cell.
    using Maybe = std::optional<double>;
    // The rows stand track by track and by frame within a track, so frames 15 and 20 appear twice.
    // Frame 25 has no row, since no object was found in it.
    const struct {
        int particle;
        long long frame;
        double x, y;
        Maybe orientation, speed, heading, axis;
        int merged;
    } expected[] = {
        {1, 10, 100.25, 50, 20, {}, {}, {}, 0},       {1, 15, 103, 51.5, 30, 15.1, -15, 30, 0},
        {1, 20, 0.1 + 0.2, 53, {}, 20.1, -20, {}, 1}, {1, 30, 110, 57, 60, 30.1, -30, 45, 0},
        {2, 15, 20, 80, {}, {}, {}, {}, 0},           {2, 20, 22.5, 79, 40, 20.2, -20, 60, 1},
    };
    const auto maybe = [&](const Maybe& v) { return v ? number_cell(*v) : empty; };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const std::size_t r = i + 2;
        SCOPED_TRACE(r);
        const double f = double(e.frame);
        EXPECT_EQ(sheet.at(ref('A', r)), number_cell(e.particle));
        EXPECT_EQ(sheet.at(ref('B', r)), number_cell(f));
        EXPECT_EQ(sheet.at(ref('C', r)), number_cell((f - 10) / 30));
        EXPECT_EQ(sheet.at(ref('D', r)), number_cell(e.x));
        EXPECT_EQ(sheet.at(ref('E', r)), number_cell(e.y));
        // The sheet's micrometres come from the pixel position times the view's pixel_dist; the
        // rows themselves carry pixels.
        EXPECT_EQ(sheet.at(ref('F', r)), number_cell(e.x * 0.5));
        EXPECT_EQ(sheet.at(ref('G', r)), number_cell(e.y * 0.5));
        EXPECT_EQ(sheet.at(ref('H', r)), number_cell(40 + f));
        EXPECT_EQ(sheet.at(ref('I', r)), maybe(e.orientation));
        EXPECT_EQ(sheet.at(ref('J', r)), number_cell(1 + f / 100));
        EXPECT_EQ(sheet.at(ref('K', r)), maybe(e.speed));
        EXPECT_EQ(sheet.at(ref('L', r)), maybe(e.heading));
        EXPECT_EQ(sheet.at(ref('M', r)), maybe(e.axis));
        EXPECT_EQ(sheet.at(ref('N', r)), number_cell(e.merged));
    }
    // Six object rows fill rows 2 to 7, so the summary headers stand in row 9, the two tracks in
    // rows 10 and 11, and the ensemble table starts in row 13, with empty rows 8 and 12 between
    // them.
    EXPECT_EQ(sheet.at("A8"), empty);

    // The summary: headers, then one row per track.
    const std::string first[] = {"Particle", "First frame", "Last frame", "Points"};
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(sheet.at(ref(char('A' + c), 9)), text_cell(first[c]));
    EXPECT_EQ(sheet.at("E9"), text_cell("D [" + kMu + "m\u00b2/s] (MSD fit)"));
    // Columns E to P follow the order of the twelve summary labels on the motion sheet. With D in
    // column E, the log-log slope falls on G, the number of fit lags on L and the net velocity on
    // P.
    EXPECT_EQ(sheet.at("P9"), text_cell("Net velocity [" + kMu + "m/s]"));
    EXPECT_EQ(sheet.at("Q9"), text_cell("Mean elongation"));
    EXPECT_EQ(sheet.at("R9"), text_cell("Mean axis to heading [deg]"));
    EXPECT_EQ(sheet.at("S9"), text_cell("Rotational diffusion [rad\u00b2/s]"));
    EXPECT_EQ(sheet.at("T9"), empty);
    // Track 1 counts 4 points although it spans five processed frames, because a gap is not a
    // point. Track 2 shows the special cases: a negative D, a NaN slope, an infinite elongation
    // and a rotational diffusion that was never set.
    const struct {
        const char* ref;
        XlsxCell cell;
    } summary[] = {
        {"A10", number_cell(1)},
        {"B10", number_cell(10)},
        {"C10", number_cell(30)},
        {"D10", number_cell(4)},
        {"E10", number_cell(0.25)},
        {"G10", number_cell(1.25)},
        {"L10", number_cell(3)},
        {"P10", number_cell(16.5)},
        {"Q10", number_cell(1.2)},
        {"R10", number_cell(37.5)},
        {"S10", number_cell(0.125)},
        {"A11", number_cell(2)},
        {"B11", number_cell(15)},
        {"C11", number_cell(20)},
        {"D11", number_cell(2)},
        {"E11", text_cell(kNegativeDiffusion)},
        {"G11", empty},
        {"Q11", text_cell("inf")},
        {"R11", number_cell(60)},
        {"S11", empty},
        {"A12", empty},
    };
    for (const auto& s : summary)
        EXPECT_EQ(sheet.at(s.ref), s.cell) << s.ref;

    // The ensemble MSD; lag 2 has no pair, so no MSD.
    const std::string msd_headers[] = {"Lag [s]", "MSD [" + kMu + "m\u00b2]", "Pairs", "Tracks"};
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(sheet.at(ref(char('A' + c), 13)), text_cell(msd_headers[c]));
    // The lag's number is not written: the first column is the lag in seconds, 1/6 and 1/3. A
    // count of zero pairs is a real number and is written as 0, while the MSD it would belong to
    // stays empty.
    const XlsxCell msd_rows[][4] = {
        {number_cell(1.0 / 6), number_cell(2.5), number_cell(3), number_cell(2)},
        {number_cell(1.0 / 3), empty, number_cell(0), number_cell(0)},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ(sheet.at(ref(char('A' + c), 14 + i)), msd_rows[i][c]) << 14 + i;
    }
    EXPECT_EQ(sheet.at("A16"), empty);
}

// Tracks without their analysis, or a track's rows without their angles, are refused before a
// file is made.
TEST(Workbook, TracksAndAnalysisOfUnequalLengthAreRefused) {
    // The lengths are broken from both sides: an analysis missing for one track or for both,
    // angles fewer than the rows, and rows fewer than the angles. Reading on by index in such a
    // case would run past the end of the shorter list.
    const std::function<void(TwoTracks&)> break_[] = {
        [](TwoTracks& t) { t.analysis.tracks.pop_back(); },
        [](TwoTracks& t) { t.analysis.tracks.clear(); },
        [](TwoTracks& t) { t.analysis.tracks[1].axis_heading_deg.pop_back(); },
        [](TwoTracks& t) { t.record.tracks[0].rows.pop_back(); },
    };
    for (std::size_t k = 0; k < std::size(break_); ++k) {
        SCOPED_TRACE(k);
        TwoTracks t = two_tracks();
        // The change is made before the view is taken, so the view describes the broken state.
        break_[k](t);
        const MultiTrackView view = t.view();
        TempDir dir;
        const ResultName name{dir.path().string(), "Data", ".xlsx"};
        EXPECT_THROW(
            write_workbook(name, 1, four_frame_run(), sample_summary(), kLog, nullptr, &view),
            Abandon);
        // The folder must be empty, which is stricter than the absence of Data.xlsx: a temporary
        // file under another name would fail here too.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace skelvanto
