#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/control_text.h"
#include "segmentation/segmentation_pipeline.h"
#include "tracking/run_types.h"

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

// Everything a run reads from the controls, taken once when the run starts. The controls cannot
// change while a run goes on (input waits for it), so this is what reading each text where the
// run needs it would give.
struct RunParameters {
    ControlValue<SegmentationParameters> segmentation;
    ControlValue<double> pixel_size, magnification, c_mount;
    ControlValue<bool> add_scalebar;
    // The scale bar's length in micrometres, and its label as the entry holds it.
    ControlValue<long long> scalebar_um;
    std::string scalebar_label;
    ControlValue<long long> startframe, skipframe, endframe;
    ControlValue<long long> preview_frame;
    // The settings file that reproduces the run, written with a tracking run's results; none
    // when empty.
    std::string settings_toml;
};

RunParameters read_run_parameters(const SegmentationControlTexts& segmentation,
                                  const RunControlTexts& run);

}  // namespace skelvanto
