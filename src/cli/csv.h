#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace skelvanto::cli {

// The rows of a CSV text: fields separated by commas, rows by LF or CRLF; a field in double
// quotes may hold separators, line breaks and doubled quotes. Blank lines are skipped. Each row
// keeps the line it starts on. Throws CommandFailure for a quote left open.
//
// Texts as spreadsheets save them read too: a leading UTF-8 byte-order mark ("CSV UTF-8") is
// dropped, and the separator is the one csv_separator finds in the first line.
struct CsvRow {
    int line = 0;
    std::vector<std::string> cells;
};
std::vector<CsvRow> parse_csv(std::string_view text, const std::string& source_name);

// The separator of a CSV text: ';' when its first line holds a ';' and no ',' outside quotes
// (what a spreadsheet writes where the decimal mark is a comma), ',' otherwise.
char csv_separator(std::string_view text);

// A field as CSV writes it: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

// `text` for XML or HTML, in an attribute value between double quotes or between tags: &, <, >, "
// and ' as references, tab, line feed and carriage return as character references (a parser would
// turn them into spaces in an attribute), and every other control character, which XML 1.0 cannot
// hold at all, as U+FFFD.
std::string markup_escaped(std::string_view text);

}  // namespace skelvanto::cli
