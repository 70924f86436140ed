#include "cli/summary_report.h"

#include "cli/csv.h"

#include <QByteArray>
#include <QJsonValue>
#include <algorithm>
#include <system_error>

#include "common/number_text.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; background: #f4f4f4; }
h1 { font-size: 1.4em; }
.cards { display: flex; flex-wrap: wrap; gap: 1em; }
.card { background: #fff; border: 1px solid #ccc; border-radius: 6px; padding: 0.8em;
        width: 340px; }
.card.warned { border: 2px solid #c62828; }
.card img { width: 100%; height: auto; display: block; }
.card .nopicture { height: 120px; display: flex; align-items: center; justify-content: center;
                   background: #eee; color: #666; }
.card h2 { font-size: 1.05em; margin: 0.5em 0 0.2em; word-break: break-all; }
.card .folder { color: #666; font-size: 0.85em; margin: 0; word-break: break-all; }
.status { font-weight: bold; }
.status.done { color: #2e7d32; }
.status.other { color: #c62828; }
dl { display: grid; grid-template-columns: auto 1fr; gap: 0.1em 0.8em; font-size: 0.9em; }
dt { color: #555; }
dd { margin: 0; }
ul.warnings { background: #ffebee; color: #b71c1c; padding: 0.5em 0.5em 0.5em 1.6em;
              margin: 0.5em 0 0; font-size: 0.9em; }
table { border-collapse: collapse; margin-top: 1em; background: #fff; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.4em; }
th { background: #e8e8e8; cursor: pointer; user-select: none; white-space: nowrap; }
th[aria-sort="ascending"]::after { content: " \25B2"; }
th[aria-sort="descending"]::after { content: " \25BC"; }
td.warned { color: #b71c1c; min-width: 20em; }
)";

// A click on a header sorts the rows by its column, ascending, and a second click on it reverses
// them. Cells that all read as numbers compare as numbers, others as text; empty cells stay last.
constexpr const char* kScript = R"(
(function () {
  var table = document.getElementById('runs');
  var body = table.tBodies[0];
  var headers = table.tHead.rows[0].cells;
  var column = -1, ascending = true;
  function value(cell) {
    var text = cell.textContent.trim();
    if (text === '') return null;
    var n = Number(text);
    return isFinite(n) ? n : text;
  }
  function compare(x, y) {
    if (typeof x === 'number' && typeof y === 'number') return x - y;
    return String(x).localeCompare(String(y));
  }
  Array.prototype.forEach.call(headers, function (th, i) {
    th.addEventListener('click', function () {
      ascending = column === i ? !ascending : true;
      column = i;
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = value(a.cells[i]), y = value(b.cells[i]);
        if (x === null || y === null) return (x === null) - (y === null);
        return ascending ? compare(x, y) : compare(y, x);
      });
      rows.forEach(function (row) { body.appendChild(row); });
      Array.prototype.forEach.call(headers, function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    });
  });
})();
)";

std::string shown_number(const QJsonValue& value, const char* unit = "") {
    if (!value.isDouble())
        return "–";
    return format_real(round_to(value.toDouble(), 3)) + unit;
}

std::string shown_whole(const QJsonValue& value) {
    return value.isDouble() ? format_whole(static_cast<long long>(value.toDouble())) : "–";
}

std::string video_name(const QJsonObject& run) {
    const std::string video = run.value("video").toString().toStdString();
    const std::string name = fs::u8path(video).filename().string();
    return name.empty() ? video : name;
}

std::string card_html(const RunCard& card) {
    const QJsonObject& run = card.run;
    const QJsonObject motion = run.value("motion").toObject();
    const std::string name = video_name(run);
    std::string html =
        std::string("<section class=\"card") + (card.warnings.empty() ? "" : " warned") + "\">\n";
    if (!card.picture_png.empty()) {
        html += "<img src=\"" + png_data_uri(card.picture_png) + "\" alt=\"" +
                markup_escaped("Overview of " + name) + "\" title=\"" +
                markup_escaped(card.picture_name) + "\">\n";
    } else {
        const std::string why = card.picture_name.empty()
                                    ? "No overview picture (Overview_*.png) in this folder"
                                    : card.picture_name + " does not read: " + card.picture_problem;
        html += "<div class=\"nopicture\">" + markup_escaped(why) + "</div>\n";
    }
    const std::string status = run.value("status").toString().toStdString();
    html += "<h2>" + markup_escaped(name) + "</h2>\n<p class=\"folder\">" +
            markup_escaped(card.folder) + "</p>\n<p class=\"status " +
            (status == "done" ? "done" : "other") + "\">" +
            markup_escaped(status.empty() ? "no status" : status) + "</p>\n<dl>\n";
    const QJsonValue processed = run.value("frames_processed");
    const QJsonValue not_tracked = run.value("frames_not_tracked");
    std::string not_tracked_text = shown_whole(not_tracked);
    if (processed.isDouble() && not_tracked.isDouble() && processed.toDouble() > 0) {
        not_tracked_text +=
            " (" + format_real(round_to(100 * not_tracked.toDouble() / processed.toDouble(), 1)) +
            "%)";
    }
    const QJsonValue tracks = run.value("tracks").toObject().value("count");
    const std::pair<const char*, std::string> numbers[] = {
        {"frames", shown_whole(processed)},
        {"not tracked", not_tracked_text},
        {"mean speed", shown_number(run.value("mean_speed_um_s"), " μm/s")},
        {"net velocity", shown_number(run.value("net_velocity_um_s"), " μm/s")},
        {"D", shown_number(motion.value("diffusion_um2_s"), " μm²/s")},
        {"v", shown_number(motion.value("propulsion_speed_um_s"), " μm/s")},
        {"α", shown_number(motion.value("alpha"))},
        {"tracks", tracks.isDouble() ? shown_whole(tracks) : "1"},
    };
    for (const auto& [label, text] : numbers)
        html += "<dt>" + std::string(label) + "</dt><dd>" + markup_escaped(text) + "</dd>\n";
    html += "</dl>\n";
    if (!card.warnings.empty()) {
        html += "<ul class=\"warnings\">\n";
        for (const std::string& warning : card.warnings)
            html += "<li>" + markup_escaped(warning) + "</li>\n";
        html += "</ul>\n";
    }
    return html + "</section>\n";
}

}  // namespace

std::optional<fs::path> newest_overview(const fs::path& folder) {
    std::optional<fs::path> newest;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("Overview_", 0) != 0 || name.size() <= 13 ||
            name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        if (!newest || name > newest->filename().string())
            newest = it->path();
    }
    return newest;
}

std::string png_data_uri(std::string_view png) {
    return "data:image/png;base64," +
           QByteArray(png.data(), static_cast<qsizetype>(png.size())).toBase64().toStdString();
}

std::string summary_html(const std::string& top, const std::vector<RunCard>& cards,
                         const std::vector<std::string>& header,
                         const std::vector<std::vector<std::string>>& rows,
                         const std::vector<std::string>& left_out) {
    std::vector<const RunCard*> ordered;
    for (const RunCard& card : cards)
        ordered.push_back(&card);
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const RunCard* c) { return !c->warnings.empty(); });
    const auto warned = std::count_if(cards.begin(), cards.end(),
                                      [](const RunCard& c) { return !c.warnings.empty(); });

    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>" +
        markup_escaped("Skelvanto summary of " + top) + "</title>\n<style>" + kStyle +
        "</style>\n</head>\n<body>\n<h1>" + markup_escaped("Skelvanto summary of " + top) +
        "</h1>\n<p>" + format_whole(static_cast<long long>(cards.size())) + " runs, " +
        format_whole(warned) + " with warnings.</p>\n";
    if (!left_out.empty()) {
        html += "<ul class=\"warnings\" id=\"left-out\">\n";
        for (const std::string& line : left_out)
            html += "<li>Left out: " + markup_escaped(line) + "</li>\n";
        html += "</ul>\n";
    }
    html += "<div class=\"cards\">\n";
    for (const RunCard* card : ordered)
        html += card_html(*card);
    html += "</div>\n<table id=\"runs\">\n<thead><tr>";
    for (const std::string& name : header)
        html += "<th>" + markup_escaped(name) + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    const auto warnings_column = std::find(header.begin(), header.end(), "warnings");
    for (const std::vector<std::string>& row : rows) {
        html += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool warning_cell =
                warnings_column != header.end() &&
                i == static_cast<std::size_t>(warnings_column - header.begin()) && !row[i].empty();
            html += std::string(warning_cell ? "<td class=\"warned\">" : "<td>") +
                    markup_escaped(row[i]) + "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</tbody>\n</table>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
}

}  // namespace skelvanto::cli
