#include "tracking/run_parameters.h"

#include <limits>

namespace skelvanto {

namespace {

ParameterValue read_value(const ParameterRow& row, const std::string& text) {
    ParameterValue v;
    // The frame rate's word for the video's own rate reads as 0: no rate of the settings.
    if (row.id == Param::FrameRate && takes_stored_rate(text))
        return v;
    switch (row.kind) {
        case ParameterKind::Switch:
            v.on = read_switch(row.id, text);
            break;
        case ParameterKind::Whole:
            v.whole = read_whole(row.id, text);
            break;
        case ParameterKind::Real:
            v.real = read_real(row.id, text);
            break;
    }
    return v;
}

int read_int(Param p, const std::string& text) {
    const long long value = read_whole(p, text);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        const ParameterRow& row = parameter(p);
        throw ControlTextError(row.control, row.label, ControlNeeds::WholeNumber, text);
    }
    return static_cast<int>(value);
}

}  // namespace

long long end_frame(const RunParameters& p, long long video_frames) {
    const long long end = p.whole(Param::EndFrame);
    return end == 0 ? video_frames : end;
}

SegmentationParameters read_segmentation_parameters(const ParameterTexts& t) {
    SegmentationParameters s;
    s.use_global_threshold = read_switch(Param::UseGlobalThreshold, t[Param::UseGlobalThreshold]);
    s.global_threshold = read_int(Param::GlobalThreshold, t[Param::GlobalThreshold]);
    s.use_adaptive_mean = read_switch(Param::UseAdaptiveMean, t[Param::UseAdaptiveMean]);
    s.amt_constant = read_int(Param::AdaptiveMeanConstant, t[Param::AdaptiveMeanConstant]);
    s.use_adaptive_gaussian =
        read_switch(Param::UseAdaptiveGaussian, t[Param::UseAdaptiveGaussian]);
    s.agt_constant = read_int(Param::AdaptiveGaussianConstant, t[Param::AdaptiveGaussianConstant]);
    s.use_edges = read_switch(Param::UseEdges, t[Param::UseEdges]);
    s.edge_threshold_1 = read_real(Param::EdgeThreshold1, t[Param::EdgeThreshold1]);
    s.edge_threshold_2 = read_real(Param::EdgeThreshold2, t[Param::EdgeThreshold2]);
    s.filter_large = read_real(Param::FilterLarge, t[Param::FilterLarge]);
    s.filter_small = read_real(Param::FilterSmall, t[Param::FilterSmall]);
    s.bright_object = read_switch(Param::BrightObject, t[Param::BrightObject]);
    return s;
}

RunParameters read_run_parameters(const ParameterTexts& texts) {
    RunParameters p;
    p.texts = texts;
    for (const ParameterRow& row : kParameters) {
        p.values[static_cast<std::size_t>(row.id)] =
            ControlValue<ParameterValue>::of([&] { return read_value(row, texts[row.id]); });
    }
    p.segmentation = ControlValue<SegmentationParameters>::of(
        [&] { return read_segmentation_parameters(texts); });
    return p;
}

}  // namespace skelvanto
