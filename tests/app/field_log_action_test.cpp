// File > Field Log...: the log chosen in the open dialog goes with the next tracking run.

#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <fstream>

#include "app/actions.h"
#include "app/main_window.h"
#include "support/window_fixture.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;

class FieldLogActionTest : public test::WindowTest {
  protected:
    fs::path log_file(const std::string& name, const std::string& text) {
        const fs::path path = dir / name;
        std::ofstream(path) << text;
        return path;
    }
};

// The menu entry asks for a CSV; the next tracking run writes the field files and the one after
// it, without a new choice, none.
TEST_F(FieldLogActionTest, AppliesToTheNextTrackingRunOnly) {
    open(video("disc.avi", {160, 120, 20, 10}));
    desktop->file_answers.push_back(QString::fromStdString(
        log_file("field.csv", "time_s,frequency_hz,direction_deg\n-5,2,0\n0.45,4,0\n20,4,0\n")
            .string()));
    w.menu_field_log->trigger();
    ASSERT_EQ(desktop->dialog_calls.size(), 2u);
    EXPECT_EQ(desktop->dialog_calls.back().title, "Field Log");
    EXPECT_EQ(desktop->dialog_calls.back().filter, "Field log (*.csv)");
    ASSERT_TRUE(w.field_log.has_value());

    tracking_mode();
    ASSERT_TRUE(run());
    const fs::path results = *w.state.sav_dir;
    EXPECT_TRUE(fs::is_regular_file(results / "field_epochs.csv"));
    ASSERT_TRUE(w.last_results && w.last_results->field);
    EXPECT_TRUE(w.last_results->field->aligned) << w.last_results->field->problem;
    EXPECT_EQ(w.last_results->field->epochs.size(), 2u);
    EXPECT_FALSE(w.field_log.has_value());

    ASSERT_TRUE(run());
    EXPECT_FALSE(w.last_results->field);
    EXPECT_FALSE(fs::exists(results / "field_epochs_2.csv"));
}

TEST_F(FieldLogActionTest, RefusedLogIsSaidAndNotKept) {
    desktop->file_answers.push_back(
        QString::fromStdString(log_file("bad.csv", "time_s,frequency_hz\n0,x\n").string()));
    LoadFieldLog(w);
    EXPECT_FALSE(w.field_log.has_value());
    EXPECT_TRUE(w.log_text().contains("Field log not applied: field log "));
    EXPECT_TRUE(w.log_text().contains("\"x\" is not a number"));
}

}  // namespace
}  // namespace skelvanto
