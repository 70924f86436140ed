#include "settings/settings_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "common/control_text.h"
#include "common/number_text.h"

#ifndef SKELVANTO_VERSION
#error "SKELVANTO_VERSION must be defined by the build"
#endif

namespace skelvanto {

const char* settings_program_version() {
    return SKELVANTO_VERSION;
}

namespace {

// What a key of a section holds.
enum class Kind { Switch, Whole, Real };

// One key of the sections that hold control values. Exactly one of `flag` and `text` is set.
struct Field {
    const char* section;
    const char* key;
    Kind kind;
    bool* (*flag)(RunSettings&);
    std::string* (*text)(RunSettings&);
};

#define SWITCH_FIELD(section, key, member)                                            \
    Field {                                                                           \
        section, key, Kind::Switch, [](RunSettings& s) { return &s.member; }, nullptr \
    }
#define TEXT_FIELD(section, key, kind, member)                                \
    Field {                                                                   \
        section, key, kind, nullptr, [](RunSettings& s) { return &s.member; } \
    }

// In the order the file lists them.
const Field kFields[] = {
    SWITCH_FIELD("segmentation", "use_global_threshold", segmentation.use_global_threshold),
    TEXT_FIELD("segmentation", "global_threshold", Kind::Whole, segmentation.global_threshold),
    SWITCH_FIELD("segmentation", "use_adaptive_mean", segmentation.use_adaptive_mean),
    TEXT_FIELD("segmentation", "adaptive_mean_constant", Kind::Whole,
               segmentation.adaptive_mean_constant),
    SWITCH_FIELD("segmentation", "use_adaptive_gaussian", segmentation.use_adaptive_gaussian),
    TEXT_FIELD("segmentation", "adaptive_gaussian_constant", Kind::Whole,
               segmentation.adaptive_gaussian_constant),
    SWITCH_FIELD("segmentation", "use_edges", segmentation.use_edges),
    TEXT_FIELD("segmentation", "edge_threshold_1", Kind::Real, segmentation.edge_threshold_1),
    TEXT_FIELD("segmentation", "edge_threshold_2", Kind::Real, segmentation.edge_threshold_2),
    TEXT_FIELD("segmentation", "filter_large", Kind::Real, segmentation.filter_large),
    TEXT_FIELD("segmentation", "filter_small", Kind::Real, segmentation.filter_small),
    SWITCH_FIELD("segmentation", "bright_object", segmentation.bright_object),
    TEXT_FIELD("calibration", "pixel_size", Kind::Real, calibration.pixel_size),
    TEXT_FIELD("calibration", "magnification", Kind::Real, calibration.magnification),
    TEXT_FIELD("calibration", "c_mount", Kind::Real, calibration.c_mount),
    SWITCH_FIELD("scale_bar", "show", scale_bar.show),
    TEXT_FIELD("scale_bar", "length_um", Kind::Whole, scale_bar.length_um),
    TEXT_FIELD("frames", "start", Kind::Whole, frames.start),
    TEXT_FIELD("frames", "skip", Kind::Whole, frames.skip),
    TEXT_FIELD("frames", "end", Kind::Whole, frames.end),
    TEXT_FIELD("frames", "preview", Kind::Whole, frames.preview),
};

#undef SWITCH_FIELD
#undef TEXT_FIELD

const char* const kRegions = "regions";

bool is_section(std::string_view name) {
    if (name == kRegions)
        return true;
    for (const Field& f : kFields) {
        if (name == f.section)
            return true;
    }
    return false;
}

const Field* find_field(std::string_view section, std::string_view key) {
    for (const Field& f : kFields) {
        if (section == f.section && key == f.key)
            return &f;
    }
    return nullptr;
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
        return 0;
    }
    if (i + n > s.size())
        return 0;
    unsigned code = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// A TOML basic string.
std::string quoted(std::string_view text, std::string_view key) {
    std::string out = "\"";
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
std::string value_text(Kind kind, const std::string& text, std::string_view key) {
    if (reads_as(ControlNeeds::WholeNumber, text) && format_whole(parse_whole(text)) == text)
        return text;
    if (kind == Kind::Real && reads_as(ControlNeeds::Real, text)) {
        const double v = parse_real(text);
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
    [[noreturn]] void fail(const toml::source_region& region, const std::string& what) const {
        throw SettingsError(at(region) + ": " + what);
    }
};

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

void read_field(RunSettings& s, const Field& field, const toml::node& value, const Source& src) {
    const std::string key = std::string(field.section) + "." + field.key;
    if (field.kind == Kind::Switch) {
        if (!value.is_boolean())
            wrong_type(src, value, key, "true or false");
        *field.flag(s) = value.as_boolean()->get();
        return;
    }
    std::string& text = *field.text(s);
    if (const auto* str = value.as_string()) {
        text = str->get();
    } else if (const auto* whole = value.as_integer()) {
        text = format_whole(whole->get());
    } else if (const auto* real = value.as_floating_point(); real && field.kind == Kind::Real) {
        const double v = real->get();
        if (!std::isfinite(v))
            src.fail(value.source(),
                     quote_key(key) + " needs a finite number, not " + format_real(v));
        text = format_real(v);
    } else {
        wrong_type(src, value, key,
                   field.kind == Kind::Whole ? "a whole number or a text in quotes"
                                             : "a number or a text in quotes");
    }
}

int read_pixel(const toml::node& value, std::string_view key, const Source& src) {
    const auto* whole = value.as_integer();
    if (!whole)
        wrong_type(src, value, key, "whole numbers of pixels");
    const long long v = whole->get();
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
    for (auto&& [k, value] : table) {
        const std::string key = std::string(section) + "." + std::string(k.str());
        if (section == kRegions && k.str() == "crop") {
            read_crop(s, value, src);
        } else if (section == kRegions && k.str() == "mask") {
            read_mask(s, value, src);
        } else if (const Field* field = find_field(section, k.str())) {
            read_field(s, *field, value, src);
        } else {
            src.fail(k.source(), "unknown key " + quote_key(key));
        }
    }
}

// Reads `root` over `base`; throws before anything of `base` changes.
RunSettings read_root(const toml::table& root, const Source& src, const RunSettings& base) {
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
        if (k.str() == "schema")
            continue;
        if (k.str() == "program_version") {
            if (!value.is_string())
                wrong_type(src, value, "program_version", "a string");
            s.program_version = value.as_string()->get();
        } else if (is_section(k.str())) {
            if (!value.is_table())
                wrong_type(src, value, k.str(), "a table");
            read_section(s, k.str(), *value.as_table(), src);
        } else {
            src.fail(k.source(), "unknown key " + quote_key(k.str()));
        }
    }
    return s;
}

toml::table parse_toml(std::string_view text, const Source& src) {
    try {
        return toml::parse(text, src.name);
    } catch (const toml::parse_error& e) {
        src.fail(e.source(), std::string(e.description()));
    }
}

}  // namespace

std::string to_toml(const RunSettings& settings) {
    RunSettings s = settings;  // the field table reaches values through non-const pointers
    std::ostringstream out;
    out << "# Skelvanto settings: the controls of a run.\n"
           "# A value in quotes is a control's text as it was typed, kept because it is not the\n"
           "# plain number the control needs; a run reads it as the control would.\n"
        << "schema = " << s.schema << "\n"
        << "program_version = " << quoted(s.program_version, "program_version") << "\n";
    std::string_view section;
    for (const Field& f : kFields) {
        if (section != f.section) {
            section = f.section;
            out << "\n[" << section << "]\n";
        }
        out << f.key << " = ";
        if (f.kind == Kind::Switch)
            out << (*f.flag(s) ? "true" : "false");
        else
            out << value_text(f.kind, *f.text(s), std::string(f.section) + "." + f.key);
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw SettingsError(path + ": cannot be read (" + std::strerror(errno) + ")");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw SettingsError(path + ": cannot be read");
    return parse_settings(text.str(), path, base);
}

void apply_set(RunSettings& settings, std::string_view assignment) {
    const Source src{"--set \"" + std::string(assignment) + "\"", false};
    // One assignment is one line of TOML with a dotted key; a second line (a table header, more
    // keys) is not an assignment.
    if (assignment.find_first_of("\r\n") != std::string_view::npos ||
        assignment.find('=') == std::string_view::npos)
        throw SettingsError(src.name + ": needs key=value, e.g. segmentation.global_threshold=140");
    toml::table root;
    try {
        root = toml::parse(assignment, std::string_view("--set"));
    } catch (const toml::parse_error& e) {
        throw SettingsError(src.name + ": " + std::string(e.description()));
    }
    settings = read_root(root, src, settings);
}

RunSettings layered(const std::vector<std::string>& paths,
                    const std::vector<std::string>& assignments, const RunSettings& base) {
    RunSettings s = base;
    for (const std::string& path : paths)
        s = read_settings_file(path, s);
    for (const std::string& a : assignments)
        apply_set(s, a);
    return s;
}

RunSettings from_control_texts(const SegmentationControlTexts& seg, const RunControlTexts& run,
                               const std::optional<CropCorners>& crop,
                               const std::vector<cv::Point>& mask) {
    RunSettings s;
    auto& g = s.segmentation;
    g.use_global_threshold = read_check("add_global_threshold", seg.var_add_global_threshold);
    g.global_threshold = seg.global_threshold;
    g.use_adaptive_mean = read_check("add_amt", seg.var_add_amt);
    g.adaptive_mean_constant = seg.amt_constant;
    g.use_adaptive_gaussian = read_check("add_agt", seg.var_add_agt);
    g.adaptive_gaussian_constant = seg.agt_constant;
    g.use_edges = read_check("add_edge", seg.var_add_edge);
    g.edge_threshold_1 = seg.edge_threshold_1;
    g.edge_threshold_2 = seg.edge_threshold_2;
    g.filter_large = seg.filter_large;
    g.filter_small = seg.filter_small;
    g.bright_object = read_check("bright_object", seg.var_add_bright_object);
    s.calibration = {run.pixel_size, run.magnification, run.c_mount};
    s.scale_bar.show = read_check("var_add_scalebar", run.var_add_scalebar);
    s.scale_bar.length_um = run.scalebar;
    s.frames = {run.startframe, run.skipframe, run.endframe, run.preview_frame};
    s.crop = crop;
    s.mask = mask;
    return s;
}

ControlTexts to_control_texts(const RunSettings& s) {
    const auto check = [](bool on) { return std::string(on ? "1" : "0"); };
    ControlTexts t;
    const auto& g = s.segmentation;
    t.segmentation.var_add_global_threshold = check(g.use_global_threshold);
    t.segmentation.global_threshold = g.global_threshold;
    t.segmentation.var_add_amt = check(g.use_adaptive_mean);
    t.segmentation.amt_constant = g.adaptive_mean_constant;
    t.segmentation.var_add_agt = check(g.use_adaptive_gaussian);
    t.segmentation.agt_constant = g.adaptive_gaussian_constant;
    t.segmentation.var_add_edge = check(g.use_edges);
    t.segmentation.edge_threshold_1 = g.edge_threshold_1;
    t.segmentation.edge_threshold_2 = g.edge_threshold_2;
    t.segmentation.filter_large = g.filter_large;
    t.segmentation.filter_small = g.filter_small;
    t.segmentation.var_add_bright_object = check(g.bright_object);
    t.run.pixel_size = s.calibration.pixel_size;
    t.run.magnification = s.calibration.magnification;
    t.run.c_mount = s.calibration.c_mount;
    t.run.var_add_scalebar = check(s.scale_bar.show);
    t.run.scalebar = s.scale_bar.length_um;
    t.run.startframe = s.frames.start;
    t.run.skipframe = s.frames.skip;
    t.run.endframe = s.frames.end;
    t.run.preview_frame = s.frames.preview;
    return t;
}

std::optional<CropCorners> crop_of(const AppState& state) {
    if (!state.crop_set())
        return std::nullopt;
    if (!state.x1_crop_np || !state.y1_crop_np)
        throw Abandon("the crop has no top-left corner");
    return CropCorners{*state.x1_crop_np, *state.y1_crop_np, *state.x2_crop_np, *state.y2_crop_np};
}

void set_regions(AppState& state, const RunSettings& s) {
    if (s.crop) {
        state.x1_crop_np = s.crop->x1;
        state.y1_crop_np = s.crop->y1;
        state.x2_crop_np = s.crop->x2;
        state.y2_crop_np = s.crop->y2;
    } else {
        state.x1_crop_np.reset();
        state.y1_crop_np.reset();
        state.x2_crop_np.reset();
        state.y2_crop_np.reset();
    }
    state.polypts_np = s.mask;
    state.polypts.clear();
    for (const cv::Point& p : s.mask) {
        state.polypts.push_back(p.x);
        state.polypts.push_back(p.y);
    }
}

std::string write_settings_file(const ResultName& name, const RunSettings& settings,
                                int first_number) {
    return write_result_file(name, to_toml(settings), first_number);
}

}  // namespace skelvanto
