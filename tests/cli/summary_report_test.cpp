// The page summarize --html writes: what it takes from files is escaped, its pictures are inside
// it, and its table holds the rows it is given.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <string>
#include <vector>

#include "cli/csv.h"
#include "cli/summary_report.h"
#include "support/temp_dir.h"

namespace skelvanto::cli {
namespace {

QJsonObject record(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(SummaryHtml, EscapesEveryCharacterThatMarkupReads) {
    EXPECT_EQ(markup_escaped(R"(a<b>&"c'd)"), "a&lt;b&gt;&amp;&quot;c&#39;d");
    EXPECT_EQ(markup_escaped("μm/s ok"), "μm/s ok");
}

TEST(SummaryHtml, PictureDataUriDecodesToTheSameBytes) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff", 17);
    const std::string uri = png_data_uri(png);
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(uri.rfind(prefix, 0), 0u) << uri;
    EXPECT_EQ(
        QByteArray::fromBase64(QByteArray::fromStdString(uri.substr(prefix.size()))).toStdString(),
        png);
}

// The stamp sorts in time, and a second picture of the same second comes after the first.
TEST(SummaryHtml, NewestOverviewIsTheLastStamp) {
    test::TempDir dir;
    for (const char* name : {"Overview_20261214-235959.png", "Overview_20261215-043859.png",
                             "Overview_20261215-043859_2.png", "Overview_20261215-043900.txt",
                             "overview_20270101-000000.png", "Other_20270101-000000.png"})
        std::ofstream(dir / name) << "x";
    const auto newest = newest_overview(dir.path());
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->filename(), "Overview_20261215-043859_2.png");

    test::TempDir empty;
    std::ofstream(empty / "Overview.png") << "x";
    EXPECT_FALSE(newest_overview(empty.path()));
}

// Text from files (a video's name, a warning, a folder) shows as text, never as markup; the card
// with a warning comes first; a card without a picture says so; the table holds every row.
TEST(SummaryHtml, CardsAndTableFromTheRuns) {
    RunCard calm{"calm",
                 record(R"({"video": "/v/calm.avi", "status": "done",
                                    "frames_processed": 60, "frames_not_tracked": 0})"),
                 {},
                 "Overview_20261215-000000.png",
                 std::string("PNGBYTES\0\x01", 10),
                 ""};
    RunCard odd{"odd<dir>",
                record(R"({"video": "/v/odd<img src=x onerror=alert(1)>.avi", "status": "stopped",
                           "frames_processed": 60, "frames_not_tracked": 20})"),
                {"20 of 60 frames & more <not tracked>"},
                "",
                "",
                ""};
    const std::vector<std::string> header = {"video", "frames", "warnings"};
    const std::vector<std::vector<std::string>> rows = {
        {"/v/calm.avi", "60", ""},
        {"/v/odd<img src=x onerror=alert(1)>.avi", "60", "20 of 60 frames & more <not tracked>"}};
    const std::string html = summary_html("batch & co", {calm, odd}, header, rows, {});

    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("<not tracked>"), std::string::npos);
    EXPECT_NE(html.find("<h2>odd&lt;img src=x onerror=alert(1)&gt;.avi</h2>"), std::string::npos);
    EXPECT_NE(html.find("<td>/v/odd&lt;img src=x onerror=alert(1)&gt;.avi</td>"),
              std::string::npos);
    EXPECT_NE(html.find("20 of 60 frames &amp; more &lt;not tracked&gt;"), std::string::npos);
    EXPECT_NE(html.find("odd&lt;dir&gt;"), std::string::npos);
    EXPECT_NE(html.find("batch &amp; co"), std::string::npos);

    const std::size_t odd_card = html.find("<h2>odd&lt;img");
    const std::size_t calm_card = html.find("<h2>calm.avi</h2>");
    ASSERT_NE(odd_card, std::string::npos);
    ASSERT_NE(calm_card, std::string::npos);
    EXPECT_LT(odd_card, calm_card);
    EXPECT_NE(html.find("<img src=\"" + png_data_uri(calm.picture_png) + "\""), std::string::npos);
    EXPECT_EQ(count_of(html, "<img "), 1u);
    EXPECT_NE(html.find("No overview picture"), std::string::npos);

    // Nothing the page loads from elsewhere.
    for (const char* outside : {"http:", "https:", "src=\"/", "src=\"file", "<link", "@import"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;

    const std::size_t body = html.find("<tbody>");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(count_of(html.substr(body), "<tr>"), rows.size());
    EXPECT_NE(html.find("<th>video</th><th>frames</th><th>warnings</th>"), std::string::npos);
}

}  // namespace
}  // namespace skelvanto::cli
