#include "tracking/run_parameters.h"

namespace skelvanto {

RunParameters read_run_parameters(const SegmentationControlTexts& segmentation,
                                  const RunControlTexts& run) {
    using Whole = ControlValue<long long>;
    using Real = ControlValue<double>;
    auto whole = [](const char* control, const std::string& text) {
        return Whole::of([&] { return read_whole(control, text); });
    };
    auto real = [](const char* control, const std::string& text) {
        return Real::of([&] { return read_real(control, text); });
    };
    RunParameters p;
    p.segmentation = ControlValue<SegmentationParameters>::of(
        [&] { return parse_segmentation_parameters(segmentation); });
    p.pixel_size = real("pixel_size", run.pixel_size);
    p.magnification = real("magnification", run.magnification);
    p.c_mount = real("c_mount", run.c_mount);
    p.add_scalebar = ControlValue<bool>::of(
        [&] { return read_check("var_add_scalebar", run.var_add_scalebar); });
    p.scalebar_um = whole("scalebar", run.scalebar);
    p.scalebar_label = run.scalebar;
    p.startframe = whole("startframe", run.startframe);
    p.skipframe = whole("skipframe", run.skipframe);
    p.endframe = whole("endframe", run.endframe);
    p.preview_frame = whole("preview_frame", run.preview_frame);
    return p;
}

}  // namespace skelvanto
