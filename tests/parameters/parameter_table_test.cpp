#include "parameters/parameter_table.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "parameters/settings_file.h"

namespace skelvanto {
namespace {

// A text for `row` that differs from its default and reads as its kind.
std::string other_text(const ParameterRow& row) {
    switch (row.kind) {
        case ParameterKind::Switch:
            return std::string(row.default_text) == "1" ? "0" : "1";
        case ParameterKind::Whole:
            return std::string(row.default_text) == "7" ? "8" : "7";
        case ParameterKind::Real:
            return "2.5";
    }
    return {};
}

// Keys and controls name one parameter each, and every default reads as its kind (a spin
// box's within its range), so that the controls, the file and the run start from the same value.
TEST(ParameterTable, RowsAreDistinctAndTheirDefaultsRead) {
    std::set<std::string> keys, controls;
    for (const ParameterRow& row : kParameters) {
        SCOPED_TRACE(key_of(row));
        EXPECT_TRUE(keys.insert(key_of(row)).second);
        EXPECT_TRUE(controls.insert(row.control).second);
        EXPECT_EQ(find_parameter(row.section, row.name), &row);
        switch (row.kind) {
            case ParameterKind::Switch:
                EXPECT_TRUE(std::string(row.default_text) == "1" ||
                            std::string(row.default_text) == "0");
                break;
            case ParameterKind::Whole:
                EXPECT_NO_THROW(read_whole(row.id, row.default_text));
                break;
            case ParameterKind::Real:
                // The frame rate's default is the word that takes the video's own.
                if (row.id == Param::FrameRate)
                    EXPECT_TRUE(takes_stored_rate(row.default_text));
                else
                    EXPECT_NO_THROW(read_real(row.id, row.default_text));
                break;
        }
        if (row.control_kind == ControlKind::SpinSlider) {
            const double value = parse_real(row.default_text);
            EXPECT_LE(row.minimum, value);
            EXPECT_GE(row.maximum, value);
        }
    }
}

// Each parameter, changed alone, goes through a settings file and through --set into its own
// key and no other.
TEST(ParameterTable, EveryRowRoundTripsThroughTheFileAndSet) {
    for (const ParameterRow& row : kParameters) {
        SCOPED_TRACE(key_of(row));
        RunSettings changed;
        changed[row.id] = other_text(row);
        const RunSettings read = parse_settings(to_toml(changed), "walk.toml");
        EXPECT_EQ(read, changed);

        RunSettings set;
        const std::string value = row.kind == ParameterKind::Switch
                                      ? (changed[row.id] == "1" ? "true" : "false")
                                      : "\"" + changed[row.id] + "\"";
        apply_set(set, key_of(row) + "=" + value);
        EXPECT_EQ(set, changed);
    }
}

// A text that does not read names the parameter's control and its label.
TEST(ParameterTable, RefusalNamesTheControlAndItsLabel) {
    for (const ParameterRow& row : kParameters) {
        SCOPED_TRACE(key_of(row));
        try {
            if (row.kind == ParameterKind::Real)
                read_real(row.id, "4,8");
            else
                read_whole(row.id, "4,8");
            ADD_FAILURE() << "read";
        } catch (const ControlTextError& e) {
            EXPECT_EQ(e.control(), row.control);
            EXPECT_EQ(std::string(e.what()).rfind(row.label, 0), 0u) << e.what();
        }
    }
}

// --help lists every key with its default.
TEST(ParameterTable, HelpListsEveryKey) {
    const std::string help = parameters_help_text();
    for (const ParameterRow& row : kParameters) {
        const std::string key = key_of(row);
        const auto at = help.find("  " + key + " (default");
        ASSERT_NE(at, std::string::npos) << key;
        const std::string line = help.substr(at, help.find('\n', at) - at);
        if (row.kind != ParameterKind::Switch) {
            EXPECT_NE(line.find(std::string("(default ") + row.default_text), std::string::npos)
                << line;
        }
    }
}

}  // namespace
}  // namespace skelvanto
