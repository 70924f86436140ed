#include "parameters/settings_file.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skelvanto {
namespace {

// Every number control holding `text`, the switches alternating.
ParameterTexts every_number_control_holding(const std::string& text) {
    ParameterTexts t;
    bool on = false;
    for (const ParameterRow& row : kParameters) {
        if (row.kind == ParameterKind::Switch)
            t[row.id] = switch_text(on = !on);
        else
            t[row.id] = text;
    }
    return t;
}

// The defaults of the settings are those of the controls at start-up.
TEST(SettingsFile, DefaultsAreTheControlsDefaults) {
    EXPECT_EQ(RunSettings{}, from_control_texts(ParameterTexts{}, std::nullopt, {}));
}

// Without a value End Frame is the video's last frame, which a file says as "last"; a file
// that holds a number, as files written before "last" existed do, keeps meaning that number.
TEST(SettingsFile, EndFrameIsLastUnlessANumberIsGiven) {
    EXPECT_NE(to_toml(RunSettings{}).find("\n[frames]\nstart = 1\nskip = 1\nend = \"last\"\n"),
              std::string::npos)
        << to_toml(RunSettings{});
    EXPECT_EQ(parse_settings("[frames]\nend = 200\n", "old.toml")[Param::EndFrame], "200");
    RunSettings s = parse_settings("[frames]\nend = 200\n", "old.toml");
    apply_set(s, "frames.end=\"last\"");
    EXPECT_EQ(s[Param::EndFrame], "last");
    // The settings' own words need no quotes on a command line, where the shell takes them away.
    const std::pair<const char*, Param> words[] = {{"frames.end=last", Param::EndFrame},
                                                   {"tracking.max_objects=all", Param::MaxObjects},
                                                   {"calibration.fps= stored", Param::FrameRate}};
    for (const auto& [assignment, p] : words) {
        RunSettings t;
        t[p] = "7";
        apply_set(t, assignment);
        EXPECT_EQ(t[p],
                  std::string(assignment).substr(std::string(assignment).find_last_of("= ") + 1))
            << assignment;
    }
}

// Controls -> file -> controls gives back every text exactly, readable or not, in fields of
// whole numbers and of reals alike: a run started from the file reads what the controls held.
TEST(SettingsFile, ControlTextsSurviveTheFile) {
    const std::vector<std::string> texts = {"4.8",
                                            "10",
                                            "10.0",
                                            "-5",
                                            "0",
                                            "-0",
                                            "-0.0",
                                            "5.86",
                                            "0.30000000000000004",
                                            "1e-05",
                                            "1e+16",
                                            "1e16",
                                            "2.5e-308",
                                            "1.7976931348623157e+308",
                                            "1e400",
                                            "9223372036854775807",
                                            "99999999999999999999",
                                            "12.5",
                                            "007",
                                            " 12 ",
                                            "+3",
                                            ".5",
                                            "5.",
                                            "",
                                            "4,8",
                                            "inf",
                                            "nan",
                                            "abc",
                                            "a \"quoted\" \\ text",
                                            "\t1\n",
                                            "5 µm",
                                            "\x01\x7f"};
    const auto regions_crop = CropCorners{12, 30, 410, -2};
    const std::vector<cv::Point> mask = {{1, 2}, {300, -4}, {2147483647, -2147483648}};
    for (const std::string& text : texts) {
        SCOPED_TRACE("text \"" + text + "\"");
        const ParameterTexts before = every_number_control_holding(text);
        const RunSettings settings = from_control_texts(before, regions_crop, mask);
        const std::string file = to_toml(settings);
        const RunSettings read = parse_settings(file, "settings.toml");
        EXPECT_EQ(read, settings) << file;
        for (const ParameterRow& row : kParameters)
            EXPECT_EQ(read[row.id], before[row.id]) << key_of(row);
    }
}

// A text is a TOML number exactly when it is that number's own printing; otherwise the file
// keeps it in quotes.
TEST(SettingsFile, TextIsWrittenAsNumberOnlyWhenItPrintsAsOne) {
    struct Case {
        std::string global_threshold, pixel_size;  // a whole-number field and a real one
        std::string threshold_line, pixel_line;
    };
    const std::vector<Case> cases = {
        {"140", "4.8", "global_threshold = 140", "pixel_size = 4.8"},
        {"-3", "10", "global_threshold = -3", "pixel_size = 10"},
        {"12.5", "12.5", "global_threshold = \"12.5\"", "pixel_size = 12.5"},
        {"007", "1e16", "global_threshold = \"007\"", "pixel_size = \"1e16\""},
        {" 12", "1e-05", "global_threshold = \" 12\"", "pixel_size = 1e-05"},
        {"1e3", "1e400", "global_threshold = \"1e3\"", "pixel_size = \"1e400\""},
        {"", "4,8", "global_threshold = \"\"", "pixel_size = \"4,8\""},
    };
    for (const Case& c : cases) {
        RunSettings s;
        s[Param::GlobalThreshold] = c.global_threshold;
        s[Param::PixelSize] = c.pixel_size;
        const std::string file = to_toml(s);
        EXPECT_NE(file.find("\n" + c.threshold_line + "\n"), std::string::npos) << file;
        EXPECT_NE(file.find("\n" + c.pixel_line + "\n"), std::string::npos) << file;
    }
}

// Numbers written by hand read as the controls would print them; strings are taken as texts.
TEST(SettingsFile, HandWrittenValuesBecomeControlTexts) {
    const RunSettings s = parse_settings(
        "[segmentation]\nglobal_threshold = 0x8C\nfilter_large = 1_000\nfilter_small = 1e2\n"
        "[calibration]\npixel_size = 5.860\nmagnification = \"20x\"\n"
        "[regions]\nmask = [[1, 2], [3, 4], [5, 6]]\n",
        "hand.toml");
    EXPECT_EQ(s[Param::GlobalThreshold], "140");
    EXPECT_EQ(s[Param::FilterLarge], "1000");
    EXPECT_EQ(s[Param::FilterSmall], "100.0");
    EXPECT_EQ(s[Param::PixelSize], "5.86");
    EXPECT_EQ(s[Param::Magnification], "20x");
    EXPECT_EQ(s.mask, (std::vector<cv::Point>{{1, 2}, {3, 4}, {5, 6}}));
    // Keys the file leaves out keep their defaults.
    EXPECT_EQ(s[Param::CMount], "1");
    EXPECT_EQ(s[Param::EndFrame], parameter(Param::EndFrame).default_text);
}

// Each refused file says where and what: the source, the line, the key.
TEST(SettingsFile, RefusedFilesNameKeyAndLine) {
    struct Case {
        std::string text, message;
    };
    const std::vector<Case> cases = {
        {"schema = 1\n\n[segmentation]\nglobal_threshold = 120\ntreshold = 140\n",
         "settings.toml line 5: unknown key \"segmentation.treshold\""},
        {"colour = \"red\"\n", "settings.toml line 1: unknown key \"colour\""},
        {"\n[segmentaton]\nglobal_threshold = 1\n",
         "settings.toml line 2: unknown key \"segmentaton\""},
        {"[frames]\nstart = 1\n[regions.crop_x]\n",
         "settings.toml line 3: unknown key \"regions.crop_x\""},
        {"[segmentation]\nglobal_threshold = 12.5\n",
         "settings.toml line 2: \"segmentation.global_threshold\" needs a whole number or a text "
         "in quotes, not a float"},
        {"[segmentation]\n\nuse_edges = 1\n",
         "settings.toml line 3: \"segmentation.use_edges\" needs true or false, not an integer"},
        {"[calibration]\npixel_size = [4.8]\n",
         "settings.toml line 2: \"calibration.pixel_size\" needs a number or a text in quotes, "
         "not an array"},
        {"[calibration]\nc_mount = nan\n",
         "settings.toml line 2: \"calibration.c_mount\" needs a finite number, not nan"},
        {"frames = 3\n", "settings.toml line 1: \"frames\" needs a table, not an integer"},
        {"program_version = 1.0\n",
         "settings.toml line 1: \"program_version\" needs a string, not a float"},
        {"[regions]\ncrop = [1, 2, 3]\n",
         "settings.toml line 2: \"regions.crop\" needs [] or [x1, y1, x2, y2]"},
        {"[regions]\ncrop = [0, 0, 3000000000, 5]\n",
         "settings.toml line 2: \"regions.crop\" holds 3000000000, beyond the pixels of any "
         "frame"},
        {"[regions]\nmask = [[1, 2],\n        [3]]\n",
         "settings.toml line 3: \"regions.mask\" needs a list of [x, y] corners"},
        {"[regions]\nmask = [[1, 2], [3, 4.5]]\n",
         "settings.toml line 2: \"regions.mask\" needs whole numbers of pixels, not a float"},
        // A later program's file is refused for its schema, not for the keys this one lacks.
        {"schema = 2\n[segmentation]\nnew_detector = true\n",
         "settings.toml line 1: schema 2 comes from a later program; this one reads schema 1"},
        {"schema = 0\n", "settings.toml line 1: schema 0 does not exist"},
        // `schema` below a table header belongs to that table.
        {"[frames]\nstart = 1\n\nschema = 1\n",
         "settings.toml line 4: unknown key \"frames.schema\""},
    };
    for (const Case& c : cases) {
        try {
            parse_settings(c.text, "settings.toml");
            ADD_FAILURE() << "accepted:\n" << c.text;
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

// TOML that does not parse is refused with the line of the fault.
TEST(SettingsFile, SyntaxErrorsNameTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[segmentation]\nglobal_threshold = \n", "settings.toml line 2: "},
        {"[frames]\nstart = 1\nstart = 2\n", "settings.toml line 3: "},
        {"schema = 1\nprogram_version = \"1.0\n", "settings.toml line 2: "},
    };
    for (const auto& [text, prefix] : cases) {
        try {
            parse_settings(text, "settings.toml");
            ADD_FAILURE() << "accepted:\n" << text;
        } catch (const SettingsError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(prefix, 0), 0u) << what;
            EXPECT_GT(what.size(), prefix.size()) << what;
        }
    }
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Files are laid one over the other, then the --set assignments in order; a key that a later
// layer leaves out keeps the earlier value.
TEST(SettingsFile, FilesAndAssignmentsLayerInOrder) {
    test::TempDir dir;
    RunSettings first;
    first[Param::GlobalThreshold] = "90";
    first[Param::UseEdges] = "1";
    first[Param::PixelSize] = "5.86";
    first[Param::StartFrame] = "3";
    first[Param::SkipFrame] = "2";
    first[Param::EndFrame] = "40";
    first[Param::PreviewFrame] = "7";
    first.crop = CropCorners{1, 2, 30, 40};
    first.mask = {{5, 5}, {20, 5}, {20, 20}};
    write_text(dir / "first.toml", to_toml(first));
    write_text(dir / "second.toml",
               "[segmentation]\nglobal_threshold = 100\nuse_edges = false\n"
               "[frames]\nend = 80\n");

    const RunSettings s =
        layered({(dir / "first.toml").string(), (dir / "second.toml").string()},
                {"segmentation.global_threshold=140", "calibration.c_mount = 0.5",
                 "regions.crop=[]", "frames.skip=\"x\"", "segmentation.global_threshold=150"});

    RunSettings expected = first;
    expected[Param::GlobalThreshold] = "150";
    expected[Param::UseEdges] = "0";
    expected[Param::CMount] = "0.5";
    expected[Param::SkipFrame] = "x";
    expected[Param::EndFrame] = "80";
    expected.crop.reset();
    EXPECT_EQ(s, expected);
}

// The switch for bright objects: off in a file written before it existed, set by a file or an
// assignment, and written into every file.
TEST(SettingsFile, BrightObjectSwitchIsOffUnlessAFileOrAnAssignmentSetsIt) {
    const std::string older =
        "schema = 1\nprogram_version = \"0.1\"\n[segmentation]\n"
        "use_global_threshold = true\nglobal_threshold = 125\n";
    RunSettings on;
    on[Param::BrightObject] = "1";
    const RunSettings over_on = parse_settings(older, "older.toml", on);
    EXPECT_EQ(over_on[Param::BrightObject], "1");  // a file without the key keeps the base
    EXPECT_EQ(parse_settings(older, "older.toml")[Param::BrightObject], "0");

    RunSettings s;
    apply_set(s, "segmentation.bright_object=true");
    EXPECT_EQ(s[Param::BrightObject], "1");
    const std::string file = to_toml(s);
    EXPECT_NE(file.find("bright_object = true"), std::string::npos) << file;
    EXPECT_EQ(parse_settings(file, "s.toml"), s);
    EXPECT_EQ(s[Param::BrightObject], "1");
    EXPECT_NE(to_toml(RunSettings{}).find("bright_object = false"), std::string::npos);
    EXPECT_THROW(apply_set(s, "segmentation.bright_object=1"), SettingsError);
}

// A refused assignment names itself and changes nothing, not even the keys before its fault.
TEST(SettingsFile, RefusedAssignmentsChangeNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"segmentation.treshold=140",
         "--set \"segmentation.treshold=140\": unknown key \"segmentation.treshold\""},
        {"segmentation.global_threshold=12.5",
         "--set \"segmentation.global_threshold=12.5\": \"segmentation.global_threshold\" needs "
         "a whole number or a text in quotes, not a float"},
        {"segmentation={global_threshold=1, bogus=2}",
         "--set \"segmentation={global_threshold=1, bogus=2}\": unknown key "
         "\"segmentation.bogus\""},
        {"segmentation.global_threshold",
         "--set \"segmentation.global_threshold\": needs "
         "key=value, e.g. segmentation.global_threshold=140"},
        {"frames.end=1\n[segmentation]",
         "--set \"frames.end=1\n[segmentation]\": needs "
         "key=value, e.g. segmentation.global_threshold=140"},
        {"schema=3",
         "--set \"schema=3\": schema 3 comes from a later program; this one reads "
         "schema 1"},
    };
    RunSettings s;
    s[Param::GlobalThreshold] = "77";
    const RunSettings before = s;
    for (const auto& [assignment, message] : cases) {
        try {
            apply_set(s, assignment);
            ADD_FAILURE() << "accepted: " << assignment;
        } catch (const SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_EQ(s, before) << assignment;
    }
    // A value that is not TOML (a bare word) is refused by the parser, naming the assignment.
    try {
        apply_set(s, "calibration.pixel_size=abc");
        ADD_FAILURE() << "accepted a bare word";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("--set \"calibration.pixel_size=abc\": ", 0), 0u)
            << e.what();
    }
}

// A written settings file reads back equal, and a second one with the same name takes "_2"
// without touching the first.
TEST(SettingsFile, WrittenFileReadsBackEqualAndReplacesNothing) {
    test::TempDir dir;
    RunSettings s;
    s[Param::GlobalThreshold] = "12.5";
    s[Param::PixelSize] = "0.1";
    s[Param::ShowScaleBar] = "0";
    s[Param::ScaleBarLength] = "25";
    s.crop = CropCorners{0, 0, 320, 240};
    s.mask = {{10, 10}, {100, 12}, {50, 90}};
    const ResultName name{dir.path().string(), "Settings_20240101-120000", ".toml"};

    const std::string first = write_settings_file(name, s);
    EXPECT_EQ(first, name.path(1));
    EXPECT_EQ(read_settings_file(first), s);

    RunSettings other = s;
    other[Param::EndFrame] = "99";
    const std::string second = write_settings_file(name, other);
    EXPECT_EQ(second, name.path(2));
    EXPECT_EQ(read_settings_file(first), s);
    EXPECT_EQ(read_settings_file(second), other);
    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(SettingsFile, MissingFileIsASettingsError) {
    test::TempDir dir;
    const std::string path = (dir / "absent.toml").string();
    try {
        read_settings_file(path);
        ADD_FAILURE() << "read a missing file";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot be read", 0), 0u) << e.what();
    }
}

// TOML holds only UTF-8; a text that is not is refused rather than written into a file that
// cannot be read back.
TEST(SettingsFile, TextThatIsNotUtf8IsNotWritten) {
    RunSettings s;
    s[Param::Magnification] = "10\xff";
    EXPECT_THROW(to_toml(s), SettingsError);
}

}  // namespace
}  // namespace skelvanto
