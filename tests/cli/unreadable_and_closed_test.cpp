// `skelvanto summarize` over folders that do not all read, and `skelvanto batch` whose standard
// output goes away before the batch is over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <string>

#include "cli/cli_support.h"
#include "support/temp_dir.h"

namespace skelvanto {
namespace {

namespace fs = std::filesystem;
using test::csv_rows;
using test::Outcome;
using test::run_cli;
using test::run_json;
using test::square_video;
using test::write_text;

// Runs `script` with sh, the program's path in $SKELVANTO.
Outcome shell(const std::string& script) {
    QProcess process;
    QStringList env = QProcess::systemEnvironment();
    env << QStringLiteral("SKELVANTO=" SKELVANTO_CLI);
    process.setEnvironment(env);
    process.start("sh", {"-c", QString::fromStdString(script)});
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// One finished run, then folders that do not read: a record that is not JSON, a run.json that is
// a folder, and a folder that cannot be opened. The finished run is summarized; each of the others
// is named on standard error, and the code says that the table is not whole.
TEST(SummarizeTest, NamesEveryFolderItCannotReadAndReturnsFour) {
    test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path results = dir / "results";
    square_video(dir / "a.avi", 4);
    ASSERT_EQ(run_cli({"track", (dir / "a.avi").string(), "--no-video", "--out",
                       (results / "a").string()})
                  .exit_code,
              0);
    fs::create_directories(results / "broken");
    write_text(results / "broken" / "run.json", "{\"video\": \"b.avi\", \"fra");
    fs::create_directories(results / "odd" / "run.json");
    fs::create_directories(results / "closed" / "c");
    fs::copy_file(results / "a" / "run.json", results / "closed" / "c" / "run.json");

    // Root opens every folder: the command is run as an ordinary user then, from a copy of the
    // program that user can reach, over files that user can read.
    fs::create_directory(dir / "out");
    std::string command = "\"$SKELVANTO\"";
    if (::geteuid() == 0) {
        fs::copy_file(SKELVANTO_CLI, dir / "skelvanto");
        // The command's working program, which it starts from beside itself.
        fs::copy_file(fs::path(SKELVANTO_CLI).parent_path() / "skelvanto-run",
                      dir / "skelvanto-run");
        command =
            "setpriv --reuid=65534 --regid=65534 --clear-groups " + (dir / "skelvanto").string();
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
            if (e.path() != results / "closed")
                fs::permissions(e.path(), fs::perms::all);
        }
    }
    fs::permissions(results / "closed", fs::perms::none);
    const Outcome o = shell(command + " summarize " + results.string() + " -o " +
                            (dir / "out" / "summary.csv").string());
    fs::permissions(results / "closed", fs::perms::owner_all);
    EXPECT_EQ(o.exit_code, 4) << o.err;
    for (const fs::path& named :
         {results / "broken" / "run.json", results / "odd" / "run.json", results / "closed"})
        EXPECT_NE(o.err.find(named.string() + ": "), std::string::npos) << named << "\n" << o.err;
    EXPECT_NE(o.err.find("3 folders left out"), std::string::npos) << o.err;
    const auto rows = csv_rows(dir / "out" / "summary.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][14], "a");
}

// `batch ... | head -n 1`: the reader goes after the first line, and every video is still run.
TEST(BatchOutputTest, AClosedStandardOutputDoesNotStopTheBatch) {
    test::TempDir dir;
    std::string manifest = "video\n";
    for (const char* name : {"a", "b", "c", "d"}) {
        square_video(dir / (std::string(name) + ".avi"), 3);
        manifest += std::string(name) + ".avi\n";
    }
    write_text(dir / "manifest.csv", manifest);
    const fs::path results = dir / "results";
    const Outcome o =
        shell("{ \"$SKELVANTO\" batch " + (dir / "manifest.csv").string() + " --no-video --out " +
              results.string() + "; echo $? > " + (dir / "code").string() + "; } | head -n 1");
    EXPECT_EQ(test::csv_rows(dir / "code"), (std::vector<std::vector<std::string>>{{"0"}}))
        << o.err;
    for (const char* name : {"a", "b", "c", "d"}) {
        ASSERT_TRUE(fs::exists(results / name / "run.json")) << name << "\n" << o.err;
        EXPECT_EQ(run_json(results / name).value("status").toString().toStdString(), "done");
    }
}

}  // namespace
}  // namespace skelvanto
