#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/types.hpp>

#include "common/abandon.h"
#include "common/result_file.h"
#include "parameters/parameter_table.h"

// A settings file: everything a run reads from the controls, as a TOML file that a later run (in
// the window or on the command line) can load again.
//
// The value type holds each number control as its text, exactly as the control held it, so that
// a run started from a file reads what the controls would have given, refusals included. In the
// file such a text is a TOML number when it is that number's own printing ("125", "4.8",
// "1e-05": format_whole or format_real of the value it reads as, or a whole number in a field of
// reals); any other text, readable or not ("12.5" in a whole-number field, "4,8", "007", " 10"),
// is kept verbatim as a TOML string. A run that such a text stopped stops again, with the same
// message, when it is started from the file.
namespace skelvanto {

// A file this program cannot take: TOML that does not parse, an unknown key, a value of the
// wrong type, a schema from a later program. The message names the source, the line and the key:
// `settings.toml line 7: unknown key "segmentation.treshold"`.
class SettingsError : public Abandon {
  public:
    explicit SettingsError(const std::string& why) : Abandon(why) {}
};

// The crop corners in full-frame pixels as they were clicked (as the crop editor sets them): not
// limited to a frame, not put in order.
struct CropCorners {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const CropCorners&) const = default;
};

// The version of this program, written into every settings file it makes.
const char* settings_program_version();

// The settings of one run: every parameter's text (defaults those of the controls at
// start-up), and the regions.
struct RunSettings {
    // The layout of the file; a file with a larger schema comes from a later program.
    static constexpr int kSchema = 1;
    int schema = kSchema;
    // The program that wrote the file; kept as read, for the reader's information.
    std::string program_version = settings_program_version();

    // Switches hold "1" or "0".
    ParameterTexts values;

    // No crop, or its corners; no mask, or its polygon's corners in click order (frame pixels).
    std::optional<CropCorners> crop;
    std::vector<cv::Point> mask;

    const std::string& operator[](Param p) const { return values[p]; }
    std::string& operator[](Param p) { return values[p]; }
    bool operator==(const RunSettings&) const = default;
};

// The file's text: schema and program_version at the top, then one table per section of the
// parameter table, in its order, every key written, then [regions]. parse_settings of it
// gives `settings` back. Throws SettingsError for a text that is not valid UTF-8, which TOML
// cannot hold.
std::string to_toml(const RunSettings& settings);

// The same settings as a JSON object (the TOML file's tables and values, translated one to one),
// for records that machines read.
std::string to_json(const RunSettings& settings);

// Reads a settings file over `base`: the keys it holds replace those of `base`, the keys it
// leaves out keep their value there, so that a file may hold only some keys. `source_name` is
// the name that messages give the text (usually its path). Throws SettingsError, leaving
// nothing half applied.
RunSettings parse_settings(std::string_view toml_text, const std::string& source_name,
                           const RunSettings& base = RunSettings{});

// parse_settings of the file at `path` (UTF-8); the path is the source name. A file that cannot
// be read throws SettingsError.
RunSettings read_settings_file(const std::string& path, const RunSettings& base = RunSettings{});

// Applies one `key=value` assignment, the value a TOML value: "segmentation.global_threshold=140",
// "calibration.pixel_size=5.86", "regions.crop=[]". Keys and values are checked as in a file;
// messages name the assignment. Throws SettingsError and leaves `settings` unchanged then.
void apply_set(RunSettings& settings, std::string_view assignment);

// The files in order, each over the ones before it, then the assignments in order.
RunSettings layered(const std::vector<std::string>& paths,
                    const std::vector<std::string>& assignments,
                    const RunSettings& base = RunSettings{});

// The settings that the controls' texts and the regions give. A switch's text must read as a
// check button's value; one that does not throws ControlTextError.
RunSettings from_control_texts(const ParameterTexts& texts, const std::optional<CropCorners>& crop,
                               const std::vector<cv::Point>& mask);

// Writes `settings` as a result file (complete or not at all, never replacing another file);
// returns the path taken.
std::string write_settings_file(const ResultName& name, const RunSettings& settings,
                                int first_number = 1);

}  // namespace skelvanto
