#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/control_text.h"

// The run's parameters, each described once. Everything that names, reads, writes or shows a
// parameter is derived from this table: the settings file's keys, the controls' texts and
// widgets, the run's snapshot of values, --set and --help, and run.json's settings. A new
// parameter is one row here (and its name in `Param`) plus the code that uses its value.
namespace skelvanto {

// How a parameter's text reads: a switch ("1" on, anything else that reads as a whole number
// off), a whole number, or a real.
enum class ParameterKind { Switch, Whole, Real };

// The parameters, in the order of the table (and of the settings file).
enum class Param {
    UseGlobalThreshold,
    GlobalThreshold,
    UseAdaptiveMean,
    AdaptiveMeanConstant,
    UseAdaptiveGaussian,
    AdaptiveGaussianConstant,
    UseEdges,
    EdgeThreshold1,
    EdgeThreshold2,
    FilterLarge,
    FilterSmall,
    BrightObject,
    PixelSize,
    Magnification,
    CMount,
    FrameRate,
    ShowScaleBar,
    ScaleBarLength,
    StartFrame,
    SkipFrame,
    EndFrame,
    PreviewFrame,
    MaxObjects,
    MaxSpeed,
    MaxGapFrames,
    BackgroundSubtract,
    BackgroundWindowFrames,
    BackgroundSampleFrames,
    PreviewCacheMb,
    DriftCorrect,
    DriftRotation,
    DriftReanchorFrames,
    Count
};

inline constexpr std::size_t kParameterCount = static_cast<std::size_t>(Param::Count);

// End Frame's text for the last frame of whatever video the run opens. Settings saved from one
// video are used on others of any length, so a range that was not narrowed must not carry the
// first video's frame count to them.
inline constexpr const char* kLastFrameText = "last";

// tracking.max_objects's text for every object that passes the area filters; it reads as 0.
inline constexpr const char* kAllObjectsText = "all";

// Where a parameter's control lives in the window.
enum class ControlKind {
    CheckButton,  // a check button of a pane
    MenuSwitch,   // a checkable menu entry
    Entry,        // a line entry
    SpinSlider,   // a spin box with a slider beside it, sharing one value
    FrameSpin,    // a frame-range spin box, built when the first video is opened
    DialogEntry,  // a line entry of the dialog that the menu entry "Tracking..." opens
    DialogCheck,  // a check box of that dialog
    None,         // no control: set in settings files and with --set only
};

struct ParameterRow {
    Param id;
    const char* section;  // the settings file's table
    const char* name;     // the key in that table
    ParameterKind kind;
    // The control's text at start-up; switches hold "1" or "0".
    const char* default_text;
    const char* unit;  // "" for none
    ControlKind control_kind;
    // The object name of the widget that holds the value, which messages about the text give
    // too, so that the window can point at the widget.
    const char* control;
    // How the window labels the control; messages about its text use it.
    const char* label;
    // The range of a spin box and its slider (SpinSlider only).
    int minimum, maximum;
    // One line for --help.
    const char* help;
};

// In the order of Param.
extern const std::array<ParameterRow, kParameterCount> kParameters;

const ParameterRow& parameter(Param p);

// "segmentation.global_threshold"
std::string key_of(const ParameterRow& row);

// The row of a settings key (section and name); null for none.
const ParameterRow* find_parameter(std::string_view section, std::string_view name);

// What a text of this kind must read as (switches read as whole numbers).
ControlNeeds needs_of(ParameterKind kind);

// The parameter's text as its kind reads it; a refusal throws ControlTextError naming the
// parameter's control and label. A switch is on exactly when its text reads as 1. End Frame's
// "last" reads as 0, which a run takes for the video's last frame.
long long read_whole(Param p, std::string_view text);
double read_real(Param p, std::string_view text);
bool read_switch(Param p, std::string_view text);

// The text of calibration.fps that takes the rate stored in the video; an empty text does too.
inline constexpr std::string_view kStoredRate = "stored";
inline bool takes_stored_rate(std::string_view text) {
    return text.empty() || text == kStoredRate;
}

// The text of every parameter, as the controls hold them: exactly what a run reads. Starts
// with every default.
class ParameterTexts {
  public:
    ParameterTexts();
    const std::string& operator[](Param p) const { return texts_[static_cast<std::size_t>(p)]; }
    std::string& operator[](Param p) { return texts_[static_cast<std::size_t>(p)]; }
    bool operator==(const ParameterTexts&) const = default;

  private:
    std::array<std::string, kParameterCount> texts_;
};

// "1" or "0".
inline std::string switch_text(bool on) {
    return on ? "1" : "0";
}

// A key's default as --help and the manual page give it: "true" or "false" for a switch, else the
// control's text, with the unit after it when there is one.
std::string default_for_help(const ParameterRow& row);

// The settings keys for --help: one line each with the default, the unit and what it sets.
std::string parameters_help_text();

}  // namespace skelvanto
