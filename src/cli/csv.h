#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skelvanto::cli {

// The rows of a CSV text: fields separated by commas, rows by LF or CRLF; a field in double
// quotes may hold commas, line breaks and doubled quotes. Blank lines are skipped. Each row
// keeps the line it starts on. Throws CommandFailure for a quote left open.
struct CsvRow {
    int line = 0;
    std::vector<std::string> cells;
};
std::vector<CsvRow> parse_csv(std::string_view text, const std::string& source_name);

// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace skelvanto::cli
