/*
 * Reads .xlsx workbooks so that tests can compare cells by value. libzip delivers the bytes of
 * each package part and QXmlStreamReader walks the XML; a step that fails throws
 * std::runtime_error with the prefix "xlsx: ". read_xlsx depends on a fixed order: the workbook's
 * relationships come first, because they name the shared strings part and map sheet ids to parts,
 * then the shared strings, then the sheet list, and last the cells, which need the strings to
 * resolve their indexes. read_xlsx_parts leaves the XML alone and returns the raw parts.
 */
#include "support/xlsx_reader.h"

#include <zip.h>

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace skelvanto::test {

namespace {

// The sheet ids are looked up by this namespace, so it does not matter which prefix the workbook
// binds to it.
const QString kRelNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// zip_discard closes the archive without writing anything back, which suits a file that is only
// read. unique_ptr does not call it for a null pointer, so a failed zip_open needs no special
// case.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("xlsx: " + why);
}

// Sizes the buffer from the zip directory and then demands exactly that many bytes, so an entry of
// unknown size counts as missing and a short read as a failure.
QByteArray read_entry(zip_t* archive, const std::string& name) {
    const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    zip_stat_t st;
    // The order matters: a negative index must not reach zip_stat_index, and st holds nothing
    // readable until that call has succeeded.
    if (index < 0 || zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        fail("missing part " + name);
    QByteArray data(static_cast<qsizetype>(st.size), '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr)
        fail("cannot open part " + name);
    const zip_int64_t got = zip_fread(file, data.data(), st.size);
    // Closed before the result is judged, because fail throws and would leave the handle open.
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        fail("cannot read part " + name);
    return data;
}

// QXmlStreamReader does not throw: after an error atEnd() turns true and a read loop stops just as
// at a proper end. Call this after the loop over a part, or a document cut short would pass for a
// complete one.
void check_parsed(const QXmlStreamReader& xml, const std::string& part) {
    if (xml.hasError())
        fail(part + ": " + xml.errorString().toStdString());
}

// A relationship target is relative to the folder of the part that names it, or absolute from
// the package root when it starts with '/'.
std::string resolve_target(const std::string& base_folder, const QString& target) {
    // With the folder "xl/", both "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" give
    // "xl/worksheets/sheet1.xml"; entry names in the zip have no leading slash.
    const std::string t = target.toStdString();
    if (!t.empty() && t[0] == '/')
        return t.substr(1);
    return base_folder + t;
}

// Accepts ASCII digits and letters only, so four characters that pass here always convert, and the
// caller can ignore the success flag of toUInt.
bool is_hex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Resolves the _xHHHH_ escapes by which a cell spells characters that XML cannot carry.
std::string unescape_cell_text(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size();) {
        // An escape takes seven characters; the length test comes first because it guards the
        // indexing after it.
        if (i + 7 <= s.size() && s[i] == u'_' && s[i + 1] == u'x' && s[i + 6] == u'_' &&
            is_hex(s[i + 2]) && is_hex(s[i + 3]) && is_hex(s[i + 4]) && is_hex(s[i + 5])) {
            // One escape gives one UTF-16 unit, so two in a row may form a surrogate pair. That is
            // why the conversion to UTF-8 waits for the whole string.
            out += QChar(static_cast<char16_t>(s.mid(i + 2, 4).toUInt(nullptr, 16)));
            // The produced character is not scanned again: "_x005F_x0041_" yields "_" and then the
            // plain rest "x0041_", so the result is the literal text "_x0041_".
            i += 7;
        } else {
            out += s[i];
            ++i;
        }
    }
    return out.toStdString();
}

// Just the four whitespace characters of XML; a no-break space, which QString::trimmed would drop,
// stays in the text.
bool is_xml_space(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// The text of a <si> or <is> element (the reader stands on its start): its <t> texts, plain or
// in rich-text runs, leaving out phonetic runs. Like spreadsheet programs, drops the whitespace
// at both ends of a <t> unless it says xml:space="preserve".
std::string read_string_item(QXmlStreamReader& xml) {
    // Kept so that the loop stops at the matching end tag, whether the caller stands on <si> or
    // <is>.
    const QString item = xml.name().toString();
    QString text;
    int phonetic_depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"rPh")
                ++phonetic_depth;
            if (xml.name() == u"t") {
                const bool preserve =
                    xml.attributes().value(QLatin1String("xml:space")) == u"preserve";
                // Consumes everything up to </t>. It is called inside phonetic runs too, where the
                // text is read but not added.
                QString t = xml.readElementText();
                if (!preserve) {
                    // For " a b " the loops stop at b = 1 and e = 4, leaving "a b". In a text of
                    // nothing but spaces b reaches e, and the result is empty.
                    qsizetype b = 0, e = t.size();
                    while (b < e && is_xml_space(t[b]))
                        ++b;
                    while (e > b && is_xml_space(t[e - 1]))
                        --e;
                    t = t.mid(b, e - b);
                }
                if (phonetic_depth == 0)
                    text += t;
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == u"rPh")
                --phonetic_depth;
            if (xml.name() == item)
                break;
        }
    }
    // Escapes are resolved after the trimming, so whitespace spelled as an escape at either end of
    // a <t> survives.
    return unescape_cell_text(text);
}

// Cells refer to strings by position, so an empty <si> must still add its empty string, or every
// later index would shift.
std::vector<std::string> read_shared_strings(const QByteArray& data, const std::string& part) {
    std::vector<std::string> strings;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"si")
            strings.push_back(read_string_item(xml));
    }
    check_parsed(xml, part);
    return strings;
}

// A numeric value as the file format writes it: optional sign, digits with an optional point,
// optional exponent. Rejects what printf gives for special values or in other locales.
double parse_number(const std::string& text, const std::string& where) {
    bool digit = false;
    // from_chars would accept "nan" and "inf"; letting through only these characters keeps them
    // out, along with a decimal comma.
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') {
            fail(where + ": not a number: \"" + text + "\"");
        }
    }
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not take a leading plus sign, which the format allows, so it is stepped
    // over.
    if (first != last && *first == '+')
        ++first;
    const auto res = std::from_chars(first, last, value);
    // Text left over, as in "1.5.2", fails on the pointer, and a value beyond the range of double,
    // such as 1e999, on the error code.
    if (!digit || res.ec != std::errc() || res.ptr != last)
        fail(where + ": not a number: \"" + text + "\"");
    return value;
}

// Adds each <c> of one sheet part to the sheet, also those without a value, which stay Empty. The
// reference is required because it is the key in the map.
void read_sheet_cells(const QByteArray& data, const std::string& part,
                      const std::vector<std::string>& shared, XlsxSheet& sheet) {
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"c")
            continue;

        const auto attrs = xml.attributes();
        const std::string ref = attrs.value(QLatin1String("r")).toString().toStdString();
        if (ref.empty())
            fail(part + ": a cell without reference");
        // Copied out here because the attributes belong to the current token and are gone once the
        // inner loop reads on.
        const QString type = attrs.value(QLatin1String("t")).toString();
        const std::string where = part + " " + ref;

        bool has_formula = false;
        bool has_value = false;
        std::string value;
        std::string inline_text;
        bool has_inline = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                if (xml.name() == u"f") {
                    has_formula = true;
                    xml.skipCurrentElement();
                } else if (xml.name() == u"v") {
                    has_value = true;
                    value = xml.readElementText().toStdString();
                } else if (xml.name() == u"is") {
                    has_inline = true;
                    inline_text = read_string_item(xml);
                } else {
                    // Skipping whole elements keeps the inner loop at the level of the cell's
                    // direct children.
                    xml.skipCurrentElement();
                }
            } else if (xml.isEndElement() && xml.name() == u"c") {
                break;
            }
        }

        XlsxCell cell;
        // Checked before the declared type, so a formula with a stored numeric result becomes
        // Other with that result as text, not Number.
        if (has_formula) {
            cell.type = XlsxCell::Type::Other;
            cell.text = value;
        } else if (type == u"inlineStr") {
            if (has_inline) {
                cell.type = XlsxCell::Type::String;
                cell.text = inline_text;
            }
        } else if (type == u"s") {
            if (has_value) {
                std::size_t index = 0;
                const auto res = std::from_chars(value.data(), value.data() + value.size(), index);
                // The whole text must be an index into the list: with three strings "2" is the
                // last valid one, and "3", "2x" and an empty <v> all fail.
                if (res.ec != std::errc() || res.ptr != value.data() + value.size() ||
                    index >= shared.size())
                    fail(where + ": bad shared string index \"" + value + "\"");
                cell.type = XlsxCell::Type::String;
                cell.text = shared[index];
            }
        } else if (type.isEmpty() || type == u"n") {
            if (has_value) {
                cell.type = XlsxCell::Type::Number;
                cell.number = parse_number(value, where);
            }
        } else {
            cell.type = XlsxCell::Type::Other;
            cell.text = value;
        }
        // emplace leaves an existing entry as it is and reports false, which exposes a repeated
        // reference.
        if (!sheet.cells.emplace(ref, cell).second)
            fail(where + ": cell given twice");
    }
    check_parsed(xml, part);
}

Archive open_archive(const std::filesystem::path& file) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks on the archive and refuse to open it
    // if they fail.
    Archive archive(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!archive)
        fail("cannot open " + file.string() + " as a zip (libzip error " + std::to_string(err) +
             ")");
    return archive;
}

}  // namespace

// Sets only the type and the number. XlsxCell compares all its members, so the empty text must
// match that of a cell read from a file.
XlsxCell number_cell(double value) {
    XlsxCell cell;
    cell.type = XlsxCell::Type::Number;
    cell.number = value;
    return cell;
}

XlsxCell text_cell(std::string text) {
    XlsxCell cell;
    cell.type = XlsxCell::Type::String;
    cell.text = std::move(text);
    return cell;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print cells in failure
// messages.
void PrintTo(const XlsxCell& cell, std::ostream* os) {
    switch (cell.type) {
        case XlsxCell::Type::Empty:
            *os << "empty cell";
            break;
        case XlsxCell::Type::Number: {
            char buf[64];
            // The shortest form that reads back to the same double, so two finite numbers that
            // differ never print alike; 64 characters are ample for it.
            const auto res = std::to_chars(buf, buf + sizeof buf, cell.number);
            *os << "number " << std::string_view(buf, static_cast<std::size_t>(res.ptr - buf));
            break;
        }
        case XlsxCell::Type::String:
            if (cell.text.size() > 200)
                *os << "text of " << cell.text.size() << " bytes starting \""
                    << cell.text.substr(0, 60) << "\"";
            else
                *os << "text \"" << cell.text << "\"";
            break;
        case XlsxCell::Type::Other:
            *os << "other cell \"" << cell.text << "\"";
            break;
    }
}

std::map<std::string, std::string> read_xlsx_parts(const std::filesystem::path& file) {
    Archive archive = open_archive(file);
    std::map<std::string, std::string> parts;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr)
            fail("unnamed part");
        const QByteArray data = read_entry(archive.get(), name);
        parts[name] = std::string(data.constData(), static_cast<std::size_t>(data.size()));
    }
    return parts;
}

// The reference must match the key exactly. A miss returns one shared static cell, so the result
// stays valid after the call.
const XlsxCell& XlsxSheet::at(const std::string& ref) const {
    static const XlsxCell empty;
    const auto it = cells.find(ref);
    return it == cells.end() ? empty : it->second;
}

std::vector<std::string> XlsxBook::sheet_names() const {
    std::vector<std::string> names;
    for (const XlsxSheet& s : sheets)
        names.push_back(s.name);
    return names;
}

// The reference points into the book and must not outlive it.
const XlsxSheet& XlsxBook::sheet(const std::string& name) const {
    for (const XlsxSheet& s : sheets) {
        if (s.name == name)
            return s;
    }
    throw std::runtime_error("xlsx: no sheet \"" + name + "\"");
}

XlsxBook read_xlsx(const std::filesystem::path& file) {
    Archive archive = open_archive(file);

    // Relationships of the workbook part: sheet ids to parts, and the shared strings part.
    std::map<QString, std::string> targets;
    std::string shared_part;
    {
        const std::string part = "xl/_rels/workbook.xml.rels";
        QXmlStreamReader xml(read_entry(archive.get(), part));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"Relationship")
                continue;
            const auto attrs = xml.attributes();
            const std::string target =
                resolve_target("xl/", attrs.value(QLatin1String("Target")).toString());
            targets[attrs.value(QLatin1String("Id")).toString()] = target;
            // Only the end of the type is compared, so the namespace in front of it may vary.
            // Without such a relationship the string list stays empty, and a cell with a shared
            // string index fails.
            if (attrs.value(QLatin1String("Type")).endsWith(u"/sharedStrings"))
                shared_part = target;
        }
        check_parsed(xml, part);
    }

    std::vector<std::string> shared;
    if (!shared_part.empty())
        shared = read_shared_strings(read_entry(archive.get(), shared_part), shared_part);

    XlsxBook book;
    // Runs parallel to book.sheets: entry k names the part that holds the cells of sheet k.
    std::vector<std::string> sheet_parts;
    {
        const std::string part = "xl/workbook.xml";
        QXmlStreamReader xml(read_entry(archive.get(), part));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"sheet")
                continue;
            const auto attrs = xml.attributes();
            const QString id = attrs.value(kRelNs, QLatin1String("id")).toString();
            const auto it = targets.find(id);
            if (it == targets.end())
                fail(part + ": sheet without a part");
            XlsxSheet sheet;
            sheet.name = attrs.value(QLatin1String("name")).toString().toStdString();
            book.sheets.push_back(sheet);
            sheet_parts.push_back(it->second);
        }
        check_parsed(xml, part);
    }

    for (std::size_t k = 0; k < book.sheets.size(); ++k) {
        read_sheet_cells(read_entry(archive.get(), sheet_parts[k]), sheet_parts[k], shared,
                         book.sheets[k]);
    }
    return book;
}

}  // namespace skelvanto::test
