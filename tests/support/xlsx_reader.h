#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace skelvanto::test {

// One cell as a spreadsheet program sees it.
struct XlsxCell {
    enum class Type {
        Empty,   // absent, or present without a value
        Number,  // a plain numeric value
        String,  // a shared or inline string
        Other,   // a formula, boolean, error or date cell
    };
    Type type = Type::Empty;
    double number = 0;  // Number
    std::string text;   // String: the UTF-8 text with _xHHHH_ escapes resolved; Other: raw value

    bool operator==(const XlsxCell&) const = default;
};

XlsxCell number_cell(double value);
XlsxCell text_cell(std::string text);
void PrintTo(const XlsxCell& cell, std::ostream* os);  // for test messages

struct XlsxSheet {
    std::string name;
    std::map<std::string, XlsxCell> cells;  // by reference ("A1"); only cells present in the file

    // The cell at `ref`, or an Empty cell when the file has none there.
    const XlsxCell& at(const std::string& ref) const;
};

struct XlsxBook {
    std::vector<XlsxSheet> sheets;  // in the workbook's order

    std::vector<std::string> sheet_names() const;
    // The sheet named `name`; throws std::runtime_error when there is none.
    const XlsxSheet& sheet(const std::string& name) const;
};

// Reads an .xlsx file. Throws std::runtime_error when it is not a readable workbook: not a zip,
// a missing part, XML that does not parse (a raw control character, a bad encoding), a numeric
// value that is not a number in the file format (a decimal comma, "NAN"), a shared string index
// out of range.
XlsxBook read_xlsx(const std::filesystem::path& file);

// Every part of the zip package by name, as stored bytes after decompression.
std::map<std::string, std::string> read_xlsx_parts(const std::filesystem::path& file);

}  // namespace skelvanto::test
