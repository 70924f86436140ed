/*
 * Converts a run's settings to TOML or JSON text and back. Writing walks kParameters in table
 * order and appends the regions; to_json reparses that text instead of walking the settings a
 * second time. Reading passes from parse_toml to read_root, read_section and then read_field,
 * read_crop or read_mask, with a Source carried along to word the errors. read_root works on a
 * copy of its base and returns it, so a SettingsError thrown midway leaves the caller's settings
 * as they were. Files and --set assignments share this path, and layered chains them, each result
 * being the base of the next.
 */
#include "parameters/settings_file.h"
#include <algorithm>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "common/control_text.h"
#include "common/number_text.h"
#include "common/version.h"
#include "common/whole_file.h"

namespace skelvanto {

const char* settings_program_version() {
    return SKELVANTO_PROGRAM_VERSION;
}

namespace {

// The section that is handled by name instead of through kParameters: is_section, read_section and
// to_toml each treat it apart.
const char* const kRegions = "regions";

bool is_section(std::string_view name) {
    if (name == kRegions)
        return true;
    for (const ParameterRow& row : kParameters) {
        if (name == row.section)
            return true;
    }
    return false;
}

// ---- Writing ----

// Length of the UTF-8 sequence at `i`, or 0 when it is not a valid one.
size_t utf8_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    size_t n;
    unsigned min;
    if (c < 0x80)
        return 1;
    // The lead byte's high bits give the length n, and min is the smallest code point that needs n
    // bytes, kept for the overlong test at the end.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text must be refused here, before the loop reads its
    // continuation bytes.
    if (i + n > s.size())
        return 0;
    // 0x7F >> n keeps the lead byte's payload bits, and each continuation byte adds six more. For
    // C3 A9, n is 2 and the mask 0x1F, so code starts at 3 and becomes (3 << 6) \| 0x29 = 0xE9.
    unsigned code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), code points past Unicode's end, and
    // the surrogates, which UTF-8 may not encode.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// A TOML basic string.
std::string quoted(std::string_view text, std::string_view key) {
    std::string out = "\"";
    // Steps by whole sequences, so the escape tests below see single ASCII bytes and cannot match
    // inside a longer character.
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0)
            throw SettingsError("the text of \"" + std::string(key) +
                                "\" is not valid UTF-8 and cannot be written");
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (n > 1) {
            out.append(text.substr(i, n));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        i += n;
    }
    out += '"';
    return out;
}

// A control text as the file holds it: the number itself when the text is that number's own
// printing, else the text in quotes.
std::string value_text(ParameterKind kind, const std::string& text, std::string_view key) {
    // This test has no condition on the kind: "5" in a field of reals goes out as a TOML integer,
    // which read_field accepts there and prints back as "5". reads_as comes first, so parse_whole
    // sees only texts that read as whole numbers.
    if (reads_as(ControlNeeds::WholeNumber, text) && format_whole(parse_whole(text)) == text)
        return text;
    if (kind == ParameterKind::Real && reads_as(ControlNeeds::Real, text)) {
        const double v = parse_real(text);
        // TOML can write inf and nan as floats, but read_field refuses them, so such a text has to
        // go out in quotes to be loadable again.
        if (std::isfinite(v) && format_real(v) == text)
            return text;
    }
    return quoted(text, key);
}

// ---- Reading ----

// Where a message points: the source, and the line when the source has lines.
struct Source {
    std::string name;
    bool has_lines;

    std::string at(const toml::source_region& region) const {
        if (!has_lines || region.begin.line == 0)
            return name;
        return name + " line " + std::to_string(region.begin.line);
    }
    // Being noreturn lets wrong_type and parse_toml end in this call without returning a value.
    [[noreturn]] void fail(const toml::source_region& region, const std::string& what) const {
        throw SettingsError(at(region) + ": " + what);
    }
};

// The article belongs to the text, because wrong_type puts it straight after "not".
const char* type_words(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

std::string quote_key(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

[[noreturn]] void wrong_type(const Source& src, const toml::node& value, std::string_view key,
                             const char* needs) {
    src.fail(value.source(),
             quote_key(key) + " needs " + needs + ", not " + type_words(value.type()));
}

// Stores the value as control text. A string is taken verbatim without checking that it suits the
// row's kind, so a text such as "4,8" loads here and is refused when a run reads it. Switches
// differ: they take a TOML boolean and no string.
void read_field(RunSettings& s, const ParameterRow& row, const toml::node& value,
                const Source& src) {
    const std::string key = key_of(row);
    std::string& text = s[row.id];
    if (row.kind == ParameterKind::Switch) {
        if (!value.is_boolean())
            wrong_type(src, value, key, "true or false");
        text = switch_text(value.as_boolean()->get());
        return;
    }
    if (const auto* str = value.as_string()) {
        text = str->get();
    } else if (const auto* whole = value.as_integer()) {
        // Whole numbers are accepted for Real rows too. The text is printed anew from the value,
        // so the file's spelling is lost: 0x10 becomes "16".
        text = format_whole(whole->get());
    } else if (const auto* real = value.as_floating_point();
               real && row.kind == ParameterKind::Real) {
        // A float reaches this branch for Real rows only; in a Whole row even 12.0 falls through
        // to wrong_type.
        const double v = real->get();
        if (!std::isfinite(v))
            src.fail(value.source(),
                     quote_key(key) + " needs a finite number, not " + format_real(v));
        text = format_real(v);
    } else {
        wrong_type(src, value, key,
                   row.kind == ParameterKind::Whole ? "a whole number or a text in quotes"
                                                    : "a number or a text in quotes");
    }
}

int read_pixel(const toml::node& value, std::string_view key, const Source& src) {
    const auto* whole = value.as_integer();
    if (!whole)
        wrong_type(src, value, key, "whole numbers of pixels");
    const long long v = whole->get();
    // TOML integers have 64 bits, so the range is tested before narrowing: 3000000000 is refused
    // instead of turning into another number. Negative values pass.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        src.fail(value.source(),
                 quote_key(key) + " holds " + format_whole(v) + ", beyond the pixels of any frame");
    return static_cast<int>(v);
}

void read_crop(RunSettings& s, const toml::node& value, const Source& src) {
    const char* const key = "regions.crop";
    const auto* list = value.as_array();
    if (!list || (list->size() != 0 && list->size() != 4))
        src.fail(value.source(), quote_key(key) + " needs [] or [x1, y1, x2, y2]");
    // An empty list is a value of its own: it removes a crop that came from the base, whereas
    // leaving the key out keeps it.
    if (list->empty()) {
        s.crop.reset();
        return;
    }
    CropCorners c;
    c.x1 = read_pixel((*list)[0], key, src);
    c.y1 = read_pixel((*list)[1], key, src);
    c.x2 = read_pixel((*list)[2], key, src);
    c.y2 = read_pixel((*list)[3], key, src);
    s.crop = c;
}

void read_mask(RunSettings& s, const toml::node& value, const Source& src) {
    const char* const key = "regions.mask";
    const auto* list = value.as_array();
    if (!list)
        wrong_type(src, value, key, "a list of [x, y] corners");
    // Collected apart and then moved in, so the file's polygon replaces the base's corners instead
    // of adding to them; [] leaves no mask.
    std::vector<cv::Point> mask;
    for (const toml::node& corner : *list) {
        const auto* xy = corner.as_array();
        if (!xy || xy->size() != 2)
            src.fail(corner.source(), quote_key(key) + " needs a list of [x, y] corners");
        mask.emplace_back(read_pixel((*xy)[0], key, src), read_pixel((*xy)[1], key, src));
    }
    s.mask = std::move(mask);
}

void read_section(RunSettings& s, std::string_view section, const toml::table& table,
                  const Source& src) {
    // toml++ tables iterate in key order, not file order, so with several bad keys the one
    // reported need not be the first in the file.
    for (auto&& [k, value] : table) {
        const std::string key = std::string(section) + "." + std::string(k.str());
        // The two region keys hold lists, which have no ParameterRow, so they are matched before
        // the table lookup. Any other name that the lookup does not find ends as an unknown key.
        if (section == kRegions && k.str() == "crop") {
            read_crop(s, value, src);
        } else if (section == kRegions && k.str() == "mask") {
            read_mask(s, value, src);
        } else if (const ParameterRow* row = find_parameter(section, k.str())) {
            read_field(s, *row, value, src);
        } else {
            src.fail(k.source(), "unknown key " + quote_key(key));
        }
    }
}

// Reads `root` over `base`; throws before anything of `base` changes.
RunSettings read_root(const toml::table& root, const Source& src, const RunSettings& base) {
    // Keys that are absent from root keep the base's value through this copy, schema and
    // program_version included.
    RunSettings s = base;
    // The schema first: a later program's file may hold keys that this one does not know.
    if (const toml::node* schema = root.get("schema")) {
        const auto* n = schema->as_integer();
        if (!n)
            wrong_type(src, *schema, "schema", "an integer");
        if (n->get() > RunSettings::kSchema)
            src.fail(schema->source(), "schema " + format_whole(n->get()) +
                                           " comes from a later program; this one reads schema " +
                                           std::to_string(RunSettings::kSchema));
        if (n->get() < 1)
            src.fail(schema->source(), "schema " + format_whole(n->get()) + " does not exist");
        s.schema = static_cast<int>(n->get());
    }
    for (auto&& [k, value] : root) {
        // Already read above, ahead of the loop.
        if (k.str() == "schema")
            continue;
        if (k.str() == "program_version") {
            if (!value.is_string())
                wrong_type(src, value, "program_version", "a string");
            s.program_version = value.as_string()->get();
        } else if (is_section(k.str())) {
            // Catches a section name used as a plain key, such as segmentation = 3, before
            // as_table is dereferenced.
            if (!value.is_table())
                wrong_type(src, value, k.str(), "a table");
            read_section(s, k.str(), *value.as_table(), src);
        } else {
            src.fail(k.source(), "unknown key " + quote_key(k.str()));
        }
    }
    return s;
}

// Turns toml++'s parse error into a SettingsError that carries the source name and line, so
// callers have one type to catch.
toml::table parse_toml(std::string_view text, const Source& src) {
    try {
        return toml::parse(text, src.name);
    } catch (const toml::parse_error& e) {
        src.fail(e.source(), std::string(e.description()));
    }
}

}  // namespace

std::string to_toml(const RunSettings& settings) {
    const RunSettings& s = settings;
    std::ostringstream out;
    out << "# Skelvanto settings: the controls of a run.\n"
           "# A value in quotes is a control's text as it was typed, kept because it is not the\n"
           "# plain number the control needs; a run reads it as the control would.\n"
        << "schema = " << s.schema << "\n"
        << "program_version = " << quoted(s.program_version, "program_version") << "\n";
    std::string_view section;
    for (const ParameterRow& row : kParameters) {
        // A header is written whenever the section changes, so the rows of a section must stand
        // together in kParameters: a split section would write its header twice, which TOML
        // refuses as a redefinition.
        if (section != row.section) {
            section = row.section;
            out << "\n[" << section << "]\n";
        }
        out << row.name << " = ";
        // Any switch text other than "1" is written as false; from_control_texts has already
        // reduced switches to "1" or "0".
        if (row.kind == ParameterKind::Switch)
            out << (s[row.id] == "1" ? "true" : "false");
        else
            out << value_text(row.kind, s[row.id], key_of(row));
        out << "\n";
    }
    out << "\n[" << kRegions << "]\n"
        << "# x1, y1, x2, y2 in frame pixels; [] for none\n"
        << "crop = [";
    if (s.crop)
        out << s.crop->x1 << ", " << s.crop->y1 << ", " << s.crop->x2 << ", " << s.crop->y2;
    out << "]\n"
        << "# the polygon's corners [x, y] in frame pixels, in click order; [] for none\n"
        << "mask = [";
    for (size_t i = 0; i < s.mask.size(); ++i)
        out << (i ? ", " : "") << "[" << s.mask[i].x << ", " << s.mask[i].y << "]";
    out << "]\n";
    return out.str();
}

// A number control may come out as a JSON number or as a string, depending on how value_text wrote
// it: 4.8 is a number, "4,8" a string. Throws SettingsError for invalid UTF-8, as to_toml does.
std::string to_json(const RunSettings& settings) {
    const toml::table table = toml::parse(to_toml(settings));
    std::ostringstream out;
    out << toml::json_formatter{table};
    return out.str();
}

RunSettings parse_settings(std::string_view toml_text, const std::string& source_name,
                           const RunSettings& base) {
    const Source src{source_name, true};
    return read_root(parse_toml(toml_text, src), src, base);
}

RunSettings read_settings_file(const std::string& path, const RunSettings& base) {
    std::string text;
    // Read failures are rethrown as SettingsError, so a missing file and a bad one reach the
    // caller alike.
    try {
        text = read_whole_file(path);
    } catch (const WholeFileError& e) {
        throw SettingsError(e.what());
    }
    return parse_settings(text, path, base);
}

void apply_set(RunSettings& settings, std::string_view assignment) {
    const Source src{"--set \"" + std::string(assignment) + "\"", false};
    // One assignment is one line of TOML with a dotted key; a second line (a table header, more
    // keys) is not an assignment.
    if (assignment.find_first_of("\r\n") != std::string_view::npos ||
        assignment.find('=') == std::string_view::npos)
        throw SettingsError(src.name + ": needs key=value, e.g. segmentation.global_threshold=140");
    // The words some settings take ("all", "last", "stored") stand for themselves without
    // quotes, which a shell would take away; any other bare word is no TOML value.
    std::string line(assignment);
    {
        // Finds the value and trims blanks around it. In tracking.max_objects=all, eq is 20, begin
        // 21 and end 23, so word is the three characters "all" and the line becomes
        // tracking.max_objects="all". With nothing after the equals sign, begin is npos and the
        // line goes to the parser as it is.
        const std::size_t eq = line.find('=');
        const std::size_t begin = line.find_first_not_of(" \t", eq + 1);
        const std::size_t end = line.find_last_not_of(" \t");
        if (begin != std::string::npos) {
            const std::string word = line.substr(begin, end + 1 - begin);
            if (word == kAllObjectsText || word == kLastFrameText || word == kStoredRate)
                line = line.substr(0, eq + 1) + "\"" + word + "\"";
        }
    }
    // The dotted key parses into a nested table, the same shape as a section in a file, so
    // read_root needs no special case.
    toml::table root;
    try {
        root = toml::parse(line, std::string_view("--set"));
    } catch (const toml::parse_error& e) {
        throw SettingsError(src.name + ": " + std::string(e.description()));
    }
    settings = read_root(root, src, settings);
}

RunSettings layered(const std::vector<std::string>& paths,
                    const std::vector<std::string>& assignments, const RunSettings& base) {
    // Later layers win key by key: a threshold of 140 given with --set overrides one from a file,
    // while keys that the later layers omit keep their earlier value.
    RunSettings s = base;
    for (const std::string& path : paths)
        s = read_settings_file(path, s);
    for (const std::string& a : assignments)
        apply_set(s, a);
    return s;
}

RunSettings from_control_texts(const ParameterTexts& texts, const std::optional<CropCorners>& crop,
                               const std::vector<cv::Point>& mask) {
    RunSettings s;
    s.values = texts;
    // A switch is kept as the check button's value it reads as.
    for (const ParameterRow& row : kParameters) {
        // A text such as "2" reads as off and is stored as "0", the same text that read_field
        // gives for false, so a switch compares equal after a save and a load.
        if (row.kind == ParameterKind::Switch)
            s[row.id] = switch_text(read_switch(row.id, texts[row.id]));
    }
    s.crop = crop;
    s.mask = mask;
    return s;
}

std::string write_settings_file(const ResultName& name, const RunSettings& settings,
                                int first_number) {
    // to_toml finishes before write_result_file is entered, so a text that cannot be written
    // throws before any file is begun.
    return write_result_file(name, to_toml(settings), first_number);
}

}  // namespace skelvanto
