#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/control_text.h"
#include "parameters/parameter_table.h"
#include "segmentation/segmentation_pipeline.h"

namespace skelvanto {

// A value read from a control's text once, or the reason it could not be read. The reason is
// thrown only where the run uses the value, so a text that a run never reads never stops it, and
// one that it reads stops it at the very point where it reads it.
template <typename T>
class ControlValue {
  public:
    ControlValue() = default;
    // Reads the value with `read`, keeping what it throws.
    template <typename Read>
    static ControlValue of(Read&& read) {
        ControlValue v;
        try {
            v.value_ = std::forward<Read>(read)();
        } catch (...) {
            v.failure_ = std::current_exception();
        }
        return v;
    }
    static ControlValue known(T value) {
        ControlValue v;
        v.value_ = std::move(value);
        return v;
    }

    // The value; throws what reading it threw.
    const T& get() const {
        if (failure_)
            std::rethrow_exception(failure_);
        return *value_;
    }
    bool readable() const { return value_.has_value(); }

  private:
    std::optional<T> value_;
    std::exception_ptr failure_;
};

// A parameter's value as its kind reads it; only the member of its kind is meaningful.
struct ParameterValue {
    bool on = false;
    long long whole = 0;
    double real = 0;
};

// Everything a run reads from the controls, taken once when the run starts: every parameter of
// the table read by its kind. The controls cannot change while a run goes on (input waits for
// it), so this is what reading each text where the run needs it would give.
struct RunParameters {
    ParameterTexts texts;
    std::array<ControlValue<ParameterValue>, kParameterCount> values;
    // The segmentation's values together; unreadable when any of them is.
    ControlValue<SegmentationParameters> segmentation;
    // The settings file that reproduces the run, written with a tracking run's results; none
    // when empty.
    std::string settings_toml;

    // The value of `p`; throws ControlTextError when its text did not read.
    bool on(Param p) const { return value(p).on; }
    long long whole(Param p) const { return value(p).whole; }
    double real(Param p) const { return value(p).real; }
    const std::string& text(Param p) const { return texts[p]; }

  private:
    const ParameterValue& value(Param p) const { return values[static_cast<std::size_t>(p)].get(); }
};

RunParameters read_run_parameters(const ParameterTexts& texts);

// The last frame a tracking run may reach: End Frame, or the video's last frame (of
// `video_frames`) when End Frame is "last" or 0. Throws ControlTextError when the text does not
// read.
long long end_frame(const RunParameters& p, long long video_frames);

// The segmentation's values from their texts, in the table's order; the first text that does
// not read throws ControlTextError. Whole numbers outside the range of int are refused too.
SegmentationParameters read_segmentation_parameters(const ParameterTexts& texts);

}  // namespace skelvanto
