#include "tracking/workbook.h"

#include <locale.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "common/abandon.h"
#include "common/result_file.h"

namespace skelvanto {

namespace {

// ---- Cell texts --------------------------------------------------------------------------------

// Reads one code point of UTF-8 at `i` and moves past it. A byte that does not start a valid,
// shortest-form sequence of a scalar value gives U+FFFD and is skipped alone.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" is how a workbook cell spells a character that XML cannot carry; a reader turns it
// back into that character.
bool looks_like_char_escape(std::string_view s, std::size_t i) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_')
        return false;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!is_hex(s[k]))
            return false;
    }
    return true;
}

std::string char_escape(char32_t cp) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(cp >> shift) & 0xF];
    return out + "_";
}

// The text as it goes into the workbook file: valid UTF-8 made of characters XML can carry, so
// that the cell reads back as the given text. libxlsxwriter refuses a text of more than
// kMaxCellChars characters as it receives it (escapes included), and spreadsheet programs count
// the cell's characters in UTF-16 units, so the text is cut where either count would pass the
// limit.
CellText spell_cell(std::string_view text) {
    CellText out;
    out.spelled.reserve(std::min(text.size(), 4 * kMaxCellChars));
    std::size_t written_chars = 0;
    std::size_t cell_units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        char32_t cp = next_code_point(text, i);
        if (cp == 0xFFFE || cp == 0xFFFF)
            cp = 0xFFFD;

        std::string character;
        append_utf8(character, cp);
        std::string piece;
        std::size_t piece_chars = 1;
        if ((cp < 0x20 && cp != '\t' && cp != '\n') ||
            (cp == '_' && looks_like_char_escape(text, start))) {
            piece = char_escape(cp);
            piece_chars = piece.size();
        } else {
            piece = character;
        }
        const std::size_t piece_units = cp >= 0x10000 ? 2 : 1;
        if (written_chars + piece_chars > kMaxCellChars || cell_units + piece_units > kMaxCellChars)
            break;
        out.text += character;
        out.spelled += piece;
        written_chars += piece_chars;
        cell_units += piece_units;
    }
    return out;
}

// ---- Numbers -----------------------------------------------------------------------------------

// Shortest decimal text that reads back as the same double.
std::string exact_number_text(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc())
        throw Abandon("workbook: cannot format a number");
    std::string text(buf, res.ptr);
    for (char& c : text) {
        if (c == 'e')
            c = 'E';
    }
    return text;
}

std::string cell_reference(lxw_row_t row, lxw_col_t col) {
    char buf[16];
    lxw_rowcol_to_cell(buf, row, col);
    return buf;
}

// A real cell whose value libxlsxwriter has written with 16 significant digits; the exact text
// replaces it once the file is complete.
struct ExactValue {
    std::string ref;
    std::string text;
};

// ---- Writing -----------------------------------------------------------------------------------

void check(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR)
        throw Abandon(std::string("workbook: ") + what + ": " + lxw_strerror(err));
}

// libxlsxwriter prints every real of the file (values, margins, sizes) with the C library's
// printf, which follows the decimal comma of the user's locale; the application adopts that
// locale at start-up. The workbook is written under the "C" locale on this thread.
class ClassicNumericLocale {
  public:
    ClassicNumericLocale() {
        c_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (c_ == static_cast<locale_t>(0))
            throw Abandon("workbook: no C locale");
        previous_ = uselocale(c_);
    }
    ~ClassicNumericLocale() {
        uselocale(previous_);
        freelocale(c_);
    }
    ClassicNumericLocale(const ClassicNumericLocale&) = delete;
    ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

  private:
    locale_t c_;
    locale_t previous_;
};

class SheetWriter {
  public:
    SheetWriter(lxw_worksheet* sheet, std::vector<ExactValue>& exact)
        : sheet_(sheet), exact_(exact) {}

    void text(lxw_row_t row, lxw_col_t col, std::string_view value) {
        const std::optional<CellText> cell = cell_text(value);
        if (!cell)
            return;  // libxlsxwriter writes no cell for an empty text either
        check(worksheet_write_string(sheet_, row, col, cell->spelled.c_str(), nullptr),
              "writing a text");
    }

    void whole(lxw_row_t row, lxw_col_t col, long long value) {
        check(worksheet_write_number(sheet_, row, col, static_cast<double>(value), nullptr),
              "writing a whole number");
    }

    void real(lxw_row_t row, lxw_col_t col, double value) {
        const CellValue cell = real_cell(value);
        if (const auto* word = std::get_if<std::string>(&cell)) {
            text(row, col, *word);
        } else if (const auto* number = std::get_if<double>(&cell)) {
            check(worksheet_write_number(sheet_, row, col, *number, nullptr), "writing a number");
            exact_.push_back({cell_reference(row, col), exact_number_text(*number)});
        }
    }

  private:
    lxw_worksheet* sheet_;
    std::vector<ExactValue>& exact_;
};

struct WorkbookDeleter {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

lxw_worksheet* add_sheet(lxw_workbook* wb, const char* name) {
    lxw_worksheet* sheet = workbook_add_worksheet(wb, name);
    if (sheet == nullptr)
        throw Abandon(std::string("workbook: cannot add sheet ") + name);
    return sheet;
}

// ---- Exact reals -------------------------------------------------------------------------------

// Puts the exact text into the <v> of each listed cell. The cells are listed in the order in which
// they stand in the sheet, so one pass over the XML does.
std::string with_exact_values(const std::string& xml, const std::vector<ExactValue>& values) {
    std::string out;
    out.reserve(xml.size() + 8 * values.size());
    std::size_t pos = 0;
    for (const ExactValue& v : values) {
        const std::size_t cell = xml.find("<c r=\"" + v.ref + "\"", pos);
        if (cell == std::string::npos)
            throw Abandon("workbook: cell " + v.ref + " not found");
        const std::size_t cell_end = xml.find("</c>", cell);
        const std::size_t open = xml.find("<v>", cell);
        if (open == std::string::npos || cell_end == std::string::npos || open > cell_end)
            throw Abandon("workbook: cell " + v.ref + " has no value");
        const std::size_t close = xml.find("</v>", open);
        if (close == std::string::npos || close > cell_end)
            throw Abandon("workbook: cell " + v.ref + " has no value");
        out.append(xml, pos, open + 3 - pos);
        out += v.text;
        pos = close;
    }
    out.append(xml, pos, std::string::npos);
    return out;
}

struct ZipDiscarder {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// libxlsxwriter prints reals with 16 significant digits, which does not always give back the
// same double; this rewrites the real cells of the finished file with their exact text.
// `sheet_values[k]` belongs to the k-th sheet added.
void write_exact_values(const std::string& path,
                        const std::vector<std::vector<ExactValue>>& sheet_values) {
    bool any = false;
    for (const auto& values : sheet_values)
        any = any || !values.empty();
    if (!any)
        return;

    int err = 0;
    std::unique_ptr<zip_t, ZipDiscarder> archive(zip_open(path.c_str(), 0, &err));
    if (!archive)
        throw Abandon("workbook: cannot reopen " + path);

    std::vector<std::string> patched;  // kept alive until the archive is closed
    patched.reserve(sheet_values.size());
    for (std::size_t k = 0; k < sheet_values.size(); ++k) {
        if (sheet_values[k].empty())
            continue;
        const std::string name = "xl/worksheets/sheet" + std::to_string(k + 1) + ".xml";
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), 0);
        zip_stat_t st;
        if (index < 0 || zip_stat_index(archive.get(), index, 0, &st) != 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0)
            throw Abandon("workbook: " + name + " missing");
        std::string xml(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive.get(), index, 0);
        if (file == nullptr)
            throw Abandon("workbook: cannot read " + name);
        const zip_int64_t got = zip_fread(file, xml.data(), st.size);
        zip_fclose(file);
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
            throw Abandon("workbook: cannot read " + name);

        patched.push_back(with_exact_values(xml, sheet_values[k]));
        const std::string& data = patched.back();
        zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        if (source == nullptr)
            throw Abandon("workbook: out of memory");
        // Replaced in place, an entry keeps its method and libzip compresses it at the slowest
        // level; added anew, it takes the level libxlsxwriter uses. The stored time is kept.
        if (zip_delete(archive.get(), static_cast<zip_uint64_t>(index)) != 0) {
            zip_source_free(source);
            throw Abandon("workbook: cannot replace " + name);
        }
        const zip_int64_t added = zip_file_add(archive.get(), name.c_str(), source, 0);
        if (added < 0) {
            zip_source_free(source);
            throw Abandon("workbook: cannot replace " + name);
        }
        const auto entry = static_cast<zip_uint64_t>(added);
        if (zip_set_file_compression(archive.get(), entry, ZIP_CM_DEFLATE, 6) != 0 ||
            ((st.valid & ZIP_STAT_MTIME) != 0 &&
             zip_file_set_mtime(archive.get(), entry, st.mtime, 0) != 0))
            throw Abandon("workbook: cannot replace " + name);
    }
    // libzip writes the new archive beside the old one and renames it over it when complete.
    if (zip_close(archive.get()) != 0)
        throw Abandon("workbook: cannot rewrite " + path + ": " + zip_strerror(archive.get()));
    archive.release();
}

// Reads the finished archive's directory and checks every entry against it.
void check_archive(const std::string& path) {
    int err = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (archive == nullptr)
        throw Abandon("workbook: " + path + " is not a whole archive");
    zip_discard(archive);
}

// An optional value of the motion analysis: a gap is an empty cell.
void optional_real(SheetWriter& sheet, lxw_row_t row, lxw_col_t col,
                   const std::optional<double>& value) {
    if (value)
        sheet.real(row, col, *value);
}

// The k-th value of a motion summary (motion_summary_values); a negative D is said in words.
void summary_value(SheetWriter& sheet, lxw_row_t row, lxw_col_t col, const MotionSummary& s,
                   std::size_t k, double value) {
    if (k == 0 && s.fit.negative_diffusion())
        sheet.text(row, col, kNegativeDiffusion);
    else
        sheet.real(row, col, value);
}

void write_motion_sheet(SheetWriter& sheet, const std::vector<long long>& frame,
                        const MotionAnalysis& m) {
    const char* const headers[] = {"Frame",
                                   "Time [s]",
                                   "X [\u03bcm]",
                                   "Y [\u03bcm]",
                                   "Displacement [\u03bcm]",
                                   "Speed [\u03bcm/s]",
                                   "Heading [deg]",
                                   "Turning rate [deg/s]"};
    for (lxw_col_t col = 0; col < 8; ++col)
        sheet.text(0, col, headers[col]);
    lxw_row_t row = 1;
    for (std::size_t i = 0; i < m.frames.size(); ++i, ++row) {
        const FrameMotion& f = m.frames[i];
        sheet.whole(row, 0, frame[i]);
        sheet.real(row, 1, f.time_s);
        if (f.centre_um) {
            sheet.real(row, 2, f.centre_um->x);
            sheet.real(row, 3, f.centre_um->y);
        }
        const std::vector<std::optional<double>> values = frame_motion_values(f);
        for (std::size_t k = 0; k < values.size(); ++k)
            optional_real(sheet, row, lxw_col_t(4 + k), values[k]);
    }

    // The labels stand in the order of the named summary values.
    const auto summary = motion_summary_values(m.summary);
    ++row;
    for (std::size_t k = 0; k < summary.size() && k < std::size(kMotionSummaryLabels); ++k, ++row) {
        sheet.text(row, 0, kMotionSummaryLabels[k]);
        summary_value(sheet, row, 1, m.summary, k, summary[k].second);
    }

    ++row;
    const char* const msd_headers[] = {"Lag [frames]", "Lag [s]", "MSD [\u03bcm\u00b2]", "Pairs"};
    for (lxw_col_t col = 0; col < 4; ++col)
        sheet.text(row, col, msd_headers[col]);
    ++row;
    for (const MsdPoint& p : m.msd) {
        sheet.whole(row, 0, p.lag_frames);
        sheet.real(row, 1, p.lag_s);
        optional_real(sheet, row, 2, p.msd_um2);
        sheet.whole(row, 3, static_cast<long long>(p.pairs));
        ++row;
    }
}

// The processed frame's place in `frames` (increasing), or none.
std::optional<std::size_t> frame_index(const std::vector<long long>& frames, long long frame) {
    const auto it = std::lower_bound(frames.begin(), frames.end(), frame);
    if (it == frames.end() || *it != frame)
        return std::nullopt;
    return static_cast<std::size_t>(it - frames.begin());
}

// The motion of the step that ends at `row` of the track: the track's motion covers the
// processed frames from its first row's to its last.
const FrameMotion* row_motion(const std::vector<long long>& frames, const ObjectTrack& track,
                              const TrackAnalysis& analysis, const ObjectRow& row) {
    const std::optional<std::size_t> first = frame_index(frames, track.rows.front().frame);
    const std::optional<std::size_t> here = frame_index(frames, row.frame);
    if (!first || !here || *here < *first || *here - *first >= analysis.motion.frames.size())
        return nullptr;
    return &analysis.motion.frames[*here - *first];
}

void write_tracks_sheet(SheetWriter& sheet, const MultiTrackView& multi) {
    const MultiTrackRecord& record = multi.record;
    const double um = multi.pixel_dist_um;
    lxw_row_t row = 0;
    const DriftRecord* drift = multi.drift && multi.drift->active ? multi.drift : nullptr;
    for (lxw_col_t col = 0; col < std::size(kTrackRowHeaders); ++col)
        sheet.text(row, col, kTrackRowHeaders[col]);
    for (lxw_col_t col = 0; drift && col < std::size(kTrackRowDriftHeaders); ++col)
        sheet.text(row, lxw_col_t(std::size(kTrackRowHeaders) + col), kTrackRowDriftHeaders[col]);
    ++row;
    for (std::size_t k = 0; k < record.tracks.size(); ++k) {
        const ObjectTrack& track = record.tracks[k];
        const TrackAnalysis& analysis = multi.analysis.tracks[k];
        for (std::size_t i = 0; i < track.rows.size(); ++i, ++row) {
            const ObjectRow& r = track.rows[i];
            sheet.whole(row, 0, track.number);
            sheet.whole(row, 1, r.frame);
            sheet.real(row, 2, r.time_s);
            sheet.real(row, 3, r.x_px);
            sheet.real(row, 4, r.y_px);
            sheet.real(row, 5, r.x_px * um);
            sheet.real(row, 6, r.y_px * um);
            sheet.real(row, 7, r.area_px);
            if (r.axis_meaningful)
                sheet.real(row, 8, r.orientation_deg);
            sheet.real(row, 9, r.elongation);
            if (const FrameMotion* f = row_motion(record.frames, track, analysis, r)) {
                optional_real(sheet, row, 10, f->speed_um_s);
                optional_real(sheet, row, 11, f->heading_deg);
            }
            optional_real(sheet, row, 12, analysis.axis_heading_deg[i]);
            sheet.whole(row, 13, r.merged ? 1 : 0);
            if (drift) {
                const cv::Point2d c = drift->corrected(r.frame, {r.x_px, r.y_px});
                sheet.real(row, 14, c.x);
                sheet.real(row, 15, c.y);
                sheet.real(row, 16, c.x * um);
                sheet.real(row, 17, c.y * um);
            }
        }
    }

    ++row;
    lxw_col_t col = 0;
    for (const char* header : kTrackSummaryFirstHeaders)
        sheet.text(row, col++, header);
    for (const char* header : kMotionSummaryLabels)
        sheet.text(row, col++, header);
    for (const char* header : kTrackSummaryLastHeaders)
        sheet.text(row, col++, header);
    ++row;
    for (const TrackAnalysis& t : multi.analysis.tracks) {
        sheet.whole(row, 0, t.number);
        sheet.whole(row, 1, t.first_frame);
        sheet.whole(row, 2, t.last_frame);
        sheet.whole(row, 3, static_cast<long long>(t.points));
        col = 4;
        const auto summary = motion_summary_values(t.motion.summary);
        for (std::size_t k = 0; k < summary.size() && k < std::size(kMotionSummaryLabels);
             ++k, ++col)
            summary_value(sheet, row, col, t.motion.summary, k, summary[k].second);
        sheet.real(row, col++, t.mean_elongation);
        sheet.real(row, col++, t.mean_axis_heading_deg);
        sheet.real(row, col++, t.rotational_diffusion_rad2_s);
        ++row;
    }

    ++row;
    const char* const msd_headers[] = {"Lag [s]", "MSD [\u03bcm\u00b2]", "Pairs", "Tracks"};
    for (col = 0; col < std::size(msd_headers); ++col)
        sheet.text(row, col, msd_headers[col]);
    ++row;
    for (const EnsembleMsdPoint& p : multi.analysis.ensemble.points) {
        sheet.real(row, 0, p.lag_s);
        optional_real(sheet, row, 1, p.msd_um2);
        sheet.whole(row, 2, static_cast<long long>(p.pairs));
        sheet.whole(row, 3, p.tracks);
        ++row;
    }
}

void check_tracks(const MultiTrackView& multi) {
    const auto& tracks = multi.record.tracks;
    const auto& analyses = multi.analysis.tracks;
    bool same = tracks.size() == analyses.size();
    for (std::size_t k = 0; same && k < tracks.size(); ++k)
        same = analyses[k].axis_heading_deg.size() == tracks[k].rows.size();
    if (!same)
        throw Abandon("workbook: the tracks and their analysis differ in length");
}

void check_row_lengths(const WorkbookRows& rows) {
    const std::size_t n = rows.frame.size();
    if (rows.time_s.size() != n || rows.failed.size() != n || rows.x_pixel.size() != n ||
        rows.y_pixel.size() != n || rows.x_um.size() != n || rows.y_um.size() != n ||
        rows.r_um.size() != n)
        throw Abandon("workbook: the per-frame lists differ in length");
    if (!rows.x_corr_px.empty() && (rows.x_corr_px.size() != n || rows.y_corr_px.size() != n))
        throw Abandon("workbook: the per-frame lists differ in length");
}

}  // namespace

std::optional<CellText> cell_text(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    return spell_cell(text);
}

CellValue real_cell(double value) {
    if (std::isnan(value))
        return std::monostate{};
    if (std::isinf(value))
        return std::string(value > 0 ? "inf" : "-inf");
    return value;
}

std::string write_workbook(const ResultName& name, int first_number, const WorkbookRows& rows,
                           const WorkbookSummary& summary, const std::string& log_text,
                           const MotionAnalysis* motion, const MultiTrackView* multi) {
    check_row_lengths(rows);
    if (motion && motion->frames.size() != rows.frame.size())
        throw Abandon("workbook: the per-frame lists differ in length");
    if (multi)
        check_tracks(*multi);
    ClassicNumericLocale classic_locale;

    // libxlsxwriter and libzip write the file by its name: the temporary one, moved to the
    // result's name only when the archive is whole.
    PendingFile file(name, first_number);
    file.hand_over();
    const std::string& path = file.temp_path();

    // Every sheet is written row after row, so each finished row can go to disk at once: the
    // memory a workbook takes stays the same however many frames it lists.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, WorkbookDeleter> wb(workbook_new_opt(path.c_str(), &options));
    if (!wb)
        throw Abandon("workbook: cannot create " + path);

    // One list per sheet, in the order the sheets are added.
    std::vector<std::vector<ExactValue>> exact(5);
    std::size_t sheets = 3;

    SheetWriter data1(add_sheet(wb.get(), "data 1"), exact[0]);
    const char* const headers[] = {"Frame",  "Time [s]",    "Failed",      "X [pi]",
                                   "Y [pi]", "X [\u03bcm]", "Y [\u03bcm]", "R [\u03bcm]"};
    for (lxw_col_t col = 0; col < 8; ++col)
        data1.text(0, col, headers[col]);
    const bool corrected = !rows.x_corr_px.empty();
    if (corrected) {
        const char* const drift_headers[] = {"X corr [pi]", "Y corr [pi]", "X corr [\u03bcm]",
                                             "Y corr [\u03bcm]"};
        for (lxw_col_t col = 0; col < 4; ++col)
            data1.text(0, lxw_col_t(8 + col), drift_headers[col]);
    }
    for (std::size_t i = 0; i < rows.frame.size(); ++i) {
        const auto row =
            static_cast<lxw_row_t>(i + 1);  // past the sheet's last row, libxlsxwriter refuses
        data1.whole(row, 0, rows.frame[i]);
        data1.real(row, 1, rows.time_s[i]);
        data1.whole(row, 2, rows.failed[i]);
        data1.whole(row, 3, rows.x_pixel[i]);
        data1.whole(row, 4, rows.y_pixel[i]);
        data1.real(row, 5, rows.x_um[i]);
        data1.real(row, 6, rows.y_um[i]);
        data1.real(row, 7, rows.r_um[i]);
        if (corrected) {
            data1.real(row, 8, rows.x_corr_px[i]);
            data1.real(row, 9, rows.y_corr_px[i]);
            data1.real(row, 10, rows.x_corr_px[i] * rows.pixel_dist_um);
            data1.real(row, 11, rows.y_corr_px[i] * rows.pixel_dist_um);
        }
    }

    SheetWriter data2(add_sheet(wb.get(), "data 2"), exact[1]);
    data2.text(0, 0, "File");
    data2.text(0, 1, summary.file);
    data2.text(1, 0, "Frames");
    data2.whole(1, 1, summary.frames);
    data2.text(2, 0, "FPS");
    // A rate set in the settings may have decimals; the video's own is a whole number.
    if (summary.fps == std::trunc(summary.fps) && std::abs(summary.fps) < 1e15)
        data2.whole(2, 1, static_cast<long long>(summary.fps));
    else
        data2.real(2, 1, summary.fps);
    data2.text(3, 0, "Width [pi]");
    data2.whole(3, 1, summary.width);
    data2.text(4, 0, "Height [pi]");
    data2.whole(4, 1, summary.height);
    data2.text(5, 0, "Vel [\u03bcm/s] (start-end)");
    data2.real(5, 1, summary.vel_start_end);
    data2.text(6, 0, "Vel [\u03bcm/s] (per sec)");
    data2.real(6, 1, summary.vel_per_sec);
    data2.text(7, 0, "Fails");
    data2.whole(7, 1, summary.fails);

    SheetWriter log(add_sheet(wb.get(), "log"), exact[2]);
    log.text(0, 0, log_text);

    if (motion) {
        SheetWriter sheet(add_sheet(wb.get(), "motion"), exact[sheets++]);
        write_motion_sheet(sheet, rows.frame, *motion);
    }
    if (multi) {
        SheetWriter sheet(add_sheet(wb.get(), "tracks"), exact[sheets++]);
        write_tracks_sheet(sheet, *multi);
    }

    // workbook_close writes the file and frees the workbook in every case.
    check(workbook_close(wb.release()), "saving the file");
    write_exact_values(path, exact);
    check_archive(path);
    return file.commit();
}

}  // namespace skelvanto
