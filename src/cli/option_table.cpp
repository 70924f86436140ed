#include "cli/option_table.h"

#include <algorithm>
#include <sstream>

#include "cli/command.h"

namespace skelvanto::cli {

namespace {

constexpr std::size_t kWidth = 96;       // the help's lines stay within this
constexpr std::size_t kHelpColumn = 20;  // where an option's help starts

// `text`'s words after `first`, in lines of at most kWidth, each further line indented by
// `indent`.
std::string wrapped(std::string first, const std::string& text, std::size_t indent) {
    std::string out;
    std::string line = std::move(first);
    const std::size_t empty_size = line.size();
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (line.size() > empty_size && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line = std::string(indent, ' ');
        }
        if (line.size() > indent && line.back() != ' ')
            line += ' ';
        line += word;
    }
    return out + line + "\n";
}

std::string spelled(const char* name, const char* value) {
    return value ? std::string(name) + " " + value : std::string(name);
}

}  // namespace

void read_options(
    const std::vector<std::string>& args, const std::vector<OptionText>& texts,
    const std::function<void(std::size_t, const std::string&, const std::string&)>& found,
    const std::function<void(const std::string&)>& operand) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto row = std::find_if(texts.begin(), texts.end(), [&](const OptionText& t) {
            return a == t.name || (t.alias && a == t.alias);
        });
        if (row != texts.end()) {
            std::string value;
            if (row->value) {
                if (i + 1 >= args.size())
                    throw CommandFailure{kExitUsage, a + " needs a value"};
                value = args[++i];
            }
            found(static_cast<std::size_t>(row - texts.begin()), a, value);
        } else if (a.size() > 1 && a[0] == '-') {
            throw CommandFailure{kExitUsage, "unknown option " + a};
        } else {
            operand(a);
        }
    }
}

std::string usage_lines(const std::string& command, const std::vector<OptionText>& texts) {
    std::string options;
    for (const OptionText& t : texts) {
        options += " [" + spelled(t.name, t.value) + (t.repeats ? " ...]" : "]");
    }
    // Each option stays whole on its line.
    const std::string head = "  skelvanto " + command;
    const std::size_t indent = head.find(' ', 12) + 1;
    std::string out;
    std::string line = head;
    std::size_t from = 0;
    while (from < options.size()) {
        const std::size_t end = options.find(" [", from + 1);
        const std::string item =
            options.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.size() > indent && line.size() + item.size() > kWidth) {
            out += line + "\n";
            line = std::string(indent - 1, ' ');
        }
        line += item;
        from = end == std::string::npos ? options.size() : end;
    }
    return out + line + "\n";
}

std::string hanging_lines(std::string label, const std::string& text, std::size_t column) {
    std::string out;
    if (label.size() + 2 > column) {
        out += label + "\n";
        label.clear();
    }
    label.resize(column, ' ');
    return out + wrapped(label, text, column);
}

std::string option_lines(const std::vector<OptionText>& texts) {
    std::string out;
    for (const OptionText& t : texts) {
        std::string names = "  " + spelled(t.name, t.value);
        if (t.alias)
            names += ", " + spelled(t.alias, t.value);
        out += hanging_lines(names, t.help, kHelpColumn);
    }
    return out;
}

}  // namespace skelvanto::cli
