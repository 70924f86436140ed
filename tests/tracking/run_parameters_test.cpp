/*
 * Checks how parameter texts become typed values, at two levels. read_segmentation_parameters
 * converts the segmentation fields at once and throws ControlTextError on a text it cannot read,
 * while read_run_parameters takes the same ParameterTexts and leaves the refusal to the moment a
 * value is asked for. A parameter left unset reads as its default, so each test sets just the
 * texts it is about. The run tests walk kParameters, so a new row is covered without a new test.
 */
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "tracking/run_parameters.h"

namespace skelvanto {
namespace {

// The texts also fix the accepted spellings: blanks around a number are ignored (" 77 " gives 77),
// an exponent is read ("1e1" gives 10.0), and a real may start with its point (".5" gives 0.5).
TEST(ReadSegmentationParameters, EachTextLandsInItsField) {
    ParameterTexts texts;
    texts[Param::UseGlobalThreshold] = "0";
    texts[Param::GlobalThreshold] = " 77 ";
    texts[Param::UseAdaptiveMean] = "1";
    texts[Param::AdaptiveMeanConstant] = "5";
    texts[Param::UseAdaptiveGaussian] = "1";
    texts[Param::AdaptiveGaussianConstant] = "9";
    texts[Param::UseEdges] = "1";
    texts[Param::EdgeThreshold1] = "12.5";
    texts[Param::EdgeThreshold2] = "1e1";
    texts[Param::FilterLarge] = "12.5";
    texts[Param::FilterSmall] = ".5";
    texts[Param::BrightObject] = "1";

    const SegmentationParameters p = read_segmentation_parameters(texts);

    EXPECT_FALSE(p.use_global_threshold);
    EXPECT_EQ(p.global_threshold, 77);
    EXPECT_TRUE(p.use_adaptive_mean);
    EXPECT_EQ(p.amt_constant, 5);
    EXPECT_TRUE(p.use_adaptive_gaussian);
    EXPECT_EQ(p.agt_constant, 9);
    EXPECT_TRUE(p.use_edges);
    EXPECT_EQ(p.edge_threshold_1, 12.5);
    EXPECT_EQ(p.edge_threshold_2, 10.0);
    EXPECT_EQ(p.filter_large, 12.5);
    EXPECT_EQ(p.filter_small, 0.5);
    EXPECT_TRUE(p.bright_object);
}

// Every parameter of the table reaches the run's snapshot under its own name, read by its kind;
// a text that does not read stops only a run that uses that parameter.
TEST(RunParameters, EveryRowReachesTheRun) {
    const RunParameters defaults = read_run_parameters(ParameterTexts{});
    for (const ParameterRow& row : kParameters) {
        SCOPED_TRACE(key_of(row));
        ParameterTexts texts;
        // A switch gets the opposite of its default, so the on() comparison below fails if the
        // text is ignored. "7" suits both number kinds, reading as 7 or 7.0.
        texts[row.id] = row.kind == ParameterKind::Switch
                            ? switch_text(std::string(row.default_text) != "1")
                            : "7";
        const RunParameters p = read_run_parameters(texts);
        EXPECT_EQ(p.text(row.id), texts[row.id]);
        switch (row.kind) {
            case ParameterKind::Switch:
                EXPECT_NE(p.on(row.id), defaults.on(row.id));
                break;
            case ParameterKind::Whole:
                EXPECT_EQ(p.whole(row.id), 7);
                break;
            case ParameterKind::Real:
                EXPECT_EQ(p.real(row.id), 7.0);
                break;
        }

        // "x" is no valid text for any of the three kinds, so one refusal check serves every row.
        texts[row.id] = "x";
        const RunParameters refused = read_run_parameters(texts);
        // whole() is asked of switches and reals too, since a refused text must throw whatever the
        // row's kind.
        EXPECT_THROW(refused.whole(row.id), ControlTextError);
        for (const ParameterRow& other : kParameters) {
            if (other.id != row.id) {
                // One bad text must not spoil its neighbours, which still hold their defaults
                // here.
                EXPECT_NO_THROW(refused.whole(other.id)) << key_of(other);
            }
        }
        // Only a bad text in the segmentation section makes the segmentation unreadable; a bad
        // text elsewhere leaves it usable.
        EXPECT_EQ(refused.segmentation.readable(), std::string(row.section) != "segmentation");
    }
}

// The run's End Frame: "last" (the default) and 0 are the video's last frame, a number is
// itself, whatever the video's length.
TEST(RunParameters, EndFrameOfAVideo) {
    const struct {
        const char* text;
        long long video_frames, end;
    } cases[] = {
        {"last", 90, 90}, {"last", 3000, 3000}, {"0", 30, 30}, {"40", 30, 40}, {"40", 3000, 40}};
    // A number is not clamped to the video: "40" with 30 frames still gives 40.
    for (const auto& c : cases) {
        ParameterTexts texts;
        texts[Param::EndFrame] = c.text;
        EXPECT_EQ(end_frame(read_run_parameters(texts), c.video_frames), c.end)
            << c.text << " of " << c.video_frames;
    }
    EXPECT_EQ(end_frame(read_run_parameters(ParameterTexts{}), 77), 77);
    ParameterTexts refused;
    // The word is case-sensitive, so "Last" is refused rather than taken as the default.
    refused[Param::EndFrame] = "Last";
    EXPECT_THROW(end_frame(read_run_parameters(refused), 77), ControlTextError);
}

// The segmentation's own defaults are the table's.
TEST(ReadSegmentationParameters, DefaultTextsGiveDefaultValues) {
    const SegmentationParameters p = read_segmentation_parameters(ParameterTexts{});
    // These values come from the struct itself, not from the table, so a default changed in one
    // place must be changed in the other.
    const SegmentationParameters d;
    EXPECT_EQ(p.use_global_threshold, d.use_global_threshold);
    EXPECT_EQ(p.global_threshold, d.global_threshold);
    EXPECT_EQ(p.use_adaptive_mean, d.use_adaptive_mean);
    EXPECT_EQ(p.amt_constant, d.amt_constant);
    EXPECT_EQ(p.use_adaptive_gaussian, d.use_adaptive_gaussian);
    EXPECT_EQ(p.agt_constant, d.agt_constant);
    EXPECT_EQ(p.use_edges, d.use_edges);
    EXPECT_EQ(p.edge_threshold_1, d.edge_threshold_1);
    EXPECT_EQ(p.edge_threshold_2, d.edge_threshold_2);
    EXPECT_EQ(p.filter_large, d.filter_large);
    EXPECT_EQ(p.filter_small, d.filter_small);
    EXPECT_FALSE(p.bright_object);
}

// Both ends of int are still accepted; the refused cases below step one past each, at 2147483648
// and -2147483649.
TEST(ReadSegmentationParameters, WholeFieldsSpanTheRangeOfInt) {
    ParameterTexts texts;
    texts[Param::GlobalThreshold] = "2147483647";
    texts[Param::AdaptiveMeanConstant] = "-2147483648";
    const SegmentationParameters p = read_segmentation_parameters(texts);
    EXPECT_EQ(p.global_threshold, INT_MAX);
    EXPECT_EQ(p.amt_constant, INT_MIN);
}

// One text that a field must refuse. The name becomes part of the test's name, so it must be
// unique and use only characters GoogleTest allows there.
struct RefusedCase {
    const char* name;
    Param field;
    const char* text;
};

class RefusedText : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedText, Abandons) {
    ParameterTexts texts;
    // The other fields keep their readable defaults, so the exception can only come from this one.
    texts[GetParam().field] = GetParam().text;
    EXPECT_THROW(read_segmentation_parameters(texts), ControlTextError);
}

// Whole fields refuse fractions, empty texts and values outside int; reals refuse a decimal comma,
// words, empty texts and "inf"; switches refuse words and even "1.0".
INSTANTIATE_TEST_SUITE_P(
    ReadSegmentationParameters, RefusedText,
    ::testing::Values(RefusedCase{"FractionInWhole", Param::GlobalThreshold, "12.5"},
                      RefusedCase{"AboveInt", Param::AdaptiveMeanConstant, "2147483648"},
                      RefusedCase{"BelowInt", Param::AdaptiveGaussianConstant, "-2147483649"},
                      RefusedCase{"EmptyWhole", Param::GlobalThreshold, ""},
                      RefusedCase{"CommaInReal", Param::EdgeThreshold1, "4,8"},
                      RefusedCase{"LettersInReal", Param::EdgeThreshold2, "ten"},
                      RefusedCase{"EmptyReal", Param::FilterLarge, ""},
                      RefusedCase{"InfInReal", Param::FilterSmall, "inf"},
                      RefusedCase{"LettersInCheck", Param::UseEdges, "on"},
                      RefusedCase{"FractionInCheck", Param::UseAdaptiveMean, "1.0"},
                      RefusedCase{"WordInBrightSwitch", Param::BrightObject, "yes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skelvanto
