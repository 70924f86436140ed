#include "cli/cli_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "support/test_video.h"

namespace skelvanto::test {

namespace fs = std::filesystem;

Outcome run_cli(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    QProcess process;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    if (!environment.empty()) {
        QStringList env = QProcess::systemEnvironment();
        for (const auto& e : environment)
            env << QString::fromStdString(e);
        process.setEnvironment(env);
    }
    process.start(QStringLiteral(SKELVANTO_CLI), list);
    EXPECT_TRUE(process.waitForFinished(120000)) << "the command did not finish";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the command crashed";
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

fs::path square_video(const fs::path& path, int frames) {
    return write_test_video(
        path, {.width = 240, .height = 160, .frames = frames, .fps = 10, .fourcc = "FFV1"},
        [](cv::Mat& frame, int i) {
            const cv::Point c(20 + 5 * i, 60 + 2 * i);
            cv::rectangle(frame, cv::Rect(c.x - 10, c.y - 10, 21, 21), cv::Scalar(0, 0, 0),
                          cv::FILLED);
        });
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::vector<std::vector<std::string>> csv_rows(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ','))
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QJsonObject run_json(const fs::path& folder) {
    std::ifstream in(folder / "run.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(doc.isObject()) << (folder / "run.json") << ": " << text;
    return doc.object();
}

bool has_prefix(const std::vector<std::string>& names, const std::string& prefix) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace skelvanto::test
