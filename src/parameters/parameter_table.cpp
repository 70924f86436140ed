/*
 * Keeps one fixed table of the program's settings and answers lookups, text parsing and help
 * output from it. The table is indexed by Param, and a compile-time check holds rows and enum in
 * step, so a lookup by id is a plain array access, while one by section and name is a search. The
 * readers turn a setting's text into a number or a switch, and a text that does not parse ends in
 * one shared error that names the row's control. Defaults are texts as well: ParameterTexts starts
 * from them and the help text words them for the reader.
 */
#include "parameters/parameter_table.h"

#include "common/abandon.h"

namespace skelvanto {

namespace {

using K = ParameterKind;
using C = ControlKind;

// clang-format off
constexpr std::array<ParameterRow, kParameterCount> kRows = {{
    {Param::UseGlobalThreshold, "segmentation", "use_global_threshold", K::Switch, "1", "",
     C::CheckButton, "add_global_threshold", "Global Threshold", 0, 0,
     "the global threshold detector"},
    {Param::GlobalThreshold, "segmentation", "global_threshold", K::Whole, "125", "grey level",
     C::SpinSlider, "global_threshold", "Global Threshold", 0, 255,
     "grey level below which a pixel is the object"},
    {Param::UseAdaptiveMean, "segmentation", "use_adaptive_mean", K::Switch, "0", "",
     C::CheckButton, "add_amt", "Adaptive Mean", 0, 0,
     "the adaptive mean threshold detector"},
    {Param::AdaptiveMeanConstant, "segmentation", "adaptive_mean_constant", K::Whole, "3", "",
     C::SpinSlider, "amt_constant", "Adaptive Mean", 1, 15,
     "the constant subtracted from the local mean"},
    {Param::UseAdaptiveGaussian, "segmentation", "use_adaptive_gaussian", K::Switch, "0", "",
     C::CheckButton, "add_agt", "Adaptive Gaussian", 0, 0,
     "the adaptive Gaussian threshold detector"},
    {Param::AdaptiveGaussianConstant, "segmentation", "adaptive_gaussian_constant", K::Whole, "3",
     "", C::SpinSlider, "agt_constant", "Adaptive Gaussian", 1, 15,
     "the constant subtracted from the local Gaussian mean"},
    {Param::UseEdges, "segmentation", "use_edges", K::Switch, "0", "",
     C::CheckButton, "add_edge", "Edge Threshold 1", 0, 0,
     "the edge detector"},
    {Param::EdgeThreshold1, "segmentation", "edge_threshold_1", K::Real, "10", "",
     C::SpinSlider, "edge_threshold_1", "Edge Threshold 1", 0, 255,
     "the edge detector's lower hysteresis threshold"},
    {Param::EdgeThreshold2, "segmentation", "edge_threshold_2", K::Real, "30", "",
     C::SpinSlider, "edge_threshold_2", "Edge Threshold 2", 0, 255,
     "the edge detector's upper hysteresis threshold"},
    {Param::FilterLarge, "segmentation", "filter_large", K::Real, "15000", "px²",
     C::SpinSlider, "filter_large", "Filter Large", 0, 100000,
     "objects of this area or more are dropped"},
    {Param::FilterSmall, "segmentation", "filter_small", K::Real, "100", "px²",
     C::SpinSlider, "filter_small", "Filter Small", 0, 20000,
     "objects of this area or less are dropped"},
    {Param::BrightObject, "segmentation", "bright_object", K::Switch, "0", "",
     C::MenuSwitch, "bright_object", "Bright object on dark background", 0, 0,
     "a bright object on a dark background: the grey frame is inverted first"},
    {Param::PixelSize, "calibration", "pixel_size", K::Real, "4.8", "μm/px",
     C::Entry, "pixel_size", "Pixel Size", 0, 0,
     "the camera's pixel size"},
    {Param::Magnification, "calibration", "magnification", K::Real, "10", "",
     C::Entry, "magnification", "Magnification", 0, 0,
     "the objective's magnification"},
    {Param::CMount, "calibration", "c_mount", K::Real, "1", "",
     C::Entry, "c_mount", "C-Mount", 0, 0,
     "the C-mount adapter's factor"},
    {Param::FrameRate, "calibration", "fps", K::Real, "stored", "frames/s",
     C::None, "fps", "Frame rate", 0, 0,
     "\"stored\": the rate the video stores; a number replaces it everywhere, for a recording "
     "saved at a playback rate"},
    {Param::ShowScaleBar, "scale_bar", "show", K::Switch, "1", "",
     C::CheckButton, "add_scalebar", "Scale Bar", 0, 0,
     "draw the scale bar into the tracked video"},
    {Param::ScaleBarLength, "scale_bar", "length_um", K::Whole, "10", "μm",
     C::Entry, "scalebar", "Scale Bar", 0, 0,
     "the scale bar's length"},
    {Param::StartFrame, "frames", "start", K::Whole, "1", "",
     C::FrameSpin, "startframe", "Start Frame", 0, 0,
     "the first tracked frame"},
    {Param::SkipFrame, "frames", "skip", K::Whole, "1", "",
     C::FrameSpin, "skipframe", "Skip Frame", 0, 0,
     "the step from one tracked frame to the next"},
    {Param::EndFrame, "frames", "end", K::Whole, kLastFrameText, "",
     C::FrameSpin, "endframe", "End Frame", 0, 0,
     "the last frame the tracking may reach; \"last\": the video's own last frame"},
    {Param::PreviewFrame, "frames", "preview", K::Whole, "1", "",
     C::FrameSpin, "preview_frame", "Preview Frame", 0, 0,
     "the frame that Preview Mode shows"},
    {Param::MaxObjects, "tracking", "max_objects", K::Whole, "1", "",
     C::DialogEntry, "max_objects", "Objects to track", 0, 0,
     "how many objects each frame gives: 1 tracks one object as always; a number N keeps the N "
     "largest that pass the area filters and links them into tracks; \"all\" keeps every one"},
    {Param::MaxSpeed, "tracking", "max_speed_um_s", K::Real, "100", "μm/s",
     C::DialogEntry, "max_speed_um_s", "Fastest robot", 0, 0,
     "no robot moves faster: an object is linked to a track only within this speed times the "
     "time since the track's last point (plus 2 pixels)"},
    {Param::MaxGapFrames, "tracking", "max_gap_frames", K::Whole, "5", "",
     C::DialogEntry, "max_gap_frames", "Frames a robot may vanish", 0, 0,
     "a track that loses its object for up to this many frames resumes with the same number"},
    {Param::BackgroundSubtract, "background", "subtract", K::Switch, "0", "",
     C::DialogCheck, "subtract_background", "Subtract background", 0, 0,
     "subtract the video's still background (uneven light, dust on the optics) from each frame "
     "before the detectors"},
    {Param::BackgroundWindowFrames, "background", "window_frames", K::Whole, "0", "frames",
     C::DialogEntry, "background_window_frames", "Background window", 0, 0,
     "0: the background is the per-pixel median of frames sampled evenly across the run's frames; "
     "N: the median of the N frames around each frame, for light that changes during the video"},
    {Param::BackgroundSampleFrames, "background", "sample_frames", K::Whole, "25", "frames",
     C::DialogEntry, "background_sample_frames", "Background samples", 0, 0,
     "how many frames the sampled background (window 0) takes the median of"},
    {Param::PreviewCacheMb, "preview", "cache_mb", K::Whole, "512", "MB",
     C::None, "cache_mb", "Preview frame cache", 0, 0,
     "memory for the frames decoded on the way to a previewed frame, so that steps around it "
     "come from memory; 0 keeps none and decodes every preview as a fresh one"},
    {Param::DriftCorrect, "drift", "correct", K::Switch, "0", "",
     C::None, "drift_correct", "Stage drift correction", 0, 0,
     "measure the stage's drift on the still parts of each frame and analyse the positions "
     "with it taken out (x_corr, y_corr and the drift file)"},
    {Param::DriftRotation, "drift", "rotation", K::Switch, "0", "",
     C::None, "drift_rotation", "Stage rotation", 0, 0,
     "with drift.correct: measure a rotation of the stage about the frame's centre too"},
    {Param::DriftReanchorFrames, "drift", "reanchor_frames", K::Whole, "50", "",
     C::None, "drift_reanchor_frames", "Drift anchor frames", 0, 0,
     "with drift.correct: the frame the drift is measured against is renewed after this many "
     "tracked frames"},
}};
// clang-format on

constexpr bool rows_in_order() {
    // Row i must hold the Param whose value is i: GlobalThreshold, the second row, has to convert
    // to 1. Being constexpr, the loop runs in the static_assert below and costs nothing at run
    // time.
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].id) != i)
            return false;
    }
    return true;
}
// A row that is swapped or inserted at another place than its enumerator stops the build here;
// otherwise parameter() would hand out another setting's label, kind and default.
static_assert(rows_in_order(), "every parameter has its row, in the order of Param");

// A text as a message quotes it: a text of a thousand digits is cut short.
[[noreturn]] void refuse(Param p, std::string_view text) {
    // The label and the kind come from the table, so the error names the control as the window
    // labels it and says which sort of number it needs. Since this function cannot return, the
    // readers below may end in a catch block without a return value.
    const ParameterRow& row = parameter(p);
    throw ControlTextError(row.control, row.label, needs_of(row.kind), text);
}

}  // namespace

// kRows is constexpr and private to this file, which lets the order be checked at compile time;
// this copy is the one the functions below use.
const std::array<ParameterRow, kParameterCount> kParameters = kRows;

// No search and no bounds check: the enum value is the index, which holds only because of the
// order asserted above. The reference points into the constant table and stays valid for the whole
// run.
const ParameterRow& parameter(Param p) {
    return kParameters[static_cast<std::size_t>(p)];
}

// Joins the two names with a dot, as in "drift.correct", the form in which the help texts refer to
// other settings.
std::string key_of(const ParameterRow& row) {
    return std::string(row.section) + "." + row.name;
}

// Both names must match exactly, including case. The section is needed as well as the name, since
// names such as "show", "start" or "correct" are only meaningful within theirs. An unknown pair
// gives nullptr, which the caller has to test for; a match points into the constant table and is
// not to be freed.
const ParameterRow* find_parameter(std::string_view section, std::string_view name) {
    for (const ParameterRow& row : kParameters) {
        if (section == row.section && name == row.name)
            return &row;
    }
    return nullptr;
}

// A switch needs a whole number too, because read_switch reads it through read_whole.
ControlNeeds needs_of(ParameterKind kind) {
    return kind == ParameterKind::Real ? ControlNeeds::Real : ControlNeeds::WholeNumber;
}

// The two words are compared before parsing and count only for their own parameter: "last" given
// for StartFrame goes on to parse_whole like any other text. Both become 0, so whoever uses the
// result must take 0 as "no limit of its own" for these two and not as a frame number or a count.
long long read_whole(Param p, std::string_view text) {
    // End Frame 0 has always meant the video's last frame; "last" says so in words.
    if (p == Param::EndFrame && text == kLastFrameText)
        return 0;
    // Every object: no limit.
    if (p == Param::MaxObjects && text == kAllObjectsText)
        return 0;
    // Only an Abandon from the parser is turned into the control's error. The row's limits, such
    // as 0 and 255 for the global threshold, are not compared here, so the result may lie outside
    // them.
    try {
        return parse_whole(text);
    } catch (const Abandon&) {
        refuse(p, text);
    }
}

// Unlike read_whole it knows no special words. The default "stored" of FrameRate is handed to
// parse_real as it stands, so a caller that wants the video's own rate has to recognise that word
// first.
double read_real(Param p, std::string_view text) {
    try {
        return parse_real(text);
    } catch (const Abandon&) {
        refuse(p, text);
    }
}

// Exactly 1 means on. Any other whole number, 0 or 2 alike, means off, and a text that is not a
// whole number is refused with the switch's own label.
bool read_switch(Param p, std::string_view text) {
    return read_whole(p, text) == 1;
}

// Fills in every parameter, so a setting that nobody changes afterwards still has a text to read.
// The row's id picks the place, not the loop's position.
ParameterTexts::ParameterTexts() {
    for (const ParameterRow& row : kParameters)
        (*this)[row.id] = row.default_text;
}

std::string default_for_help(const ParameterRow& row) {
    // A switch is stored as "1" or "0" but shown as true or false; the other kinds show their text
    // unchanged.
    std::string def = row.kind == ParameterKind::Switch
                          ? (std::string_view(row.default_text) == "1" ? "true" : "false")
                          : row.default_text;
    // An empty unit adds nothing, not even the space: the pixel size gives "4.8 μm/px", the
    // magnification just "10". The unit is dereferenced, so a row without one needs "" and not a
    // null pointer.
    if (*row.unit)
        def += std::string(" ") + row.unit;
    return def;
}

std::string parameters_help_text() {
    std::string text;
    // Each parameter takes two lines in table order, the key with its default and the indented
    // help below, for example "frames.start (default 1)" above "the first tracked frame". A new
    // row appears here without further work.
    for (const ParameterRow& row : kParameters)
        text += "  " + key_of(row) + " (default " + default_for_help(row) + ")\n      " + row.help +
                "\n";
    return text;
}

}  // namespace skelvanto
