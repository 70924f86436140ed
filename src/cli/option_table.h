#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A sub-command's options as one table, read both by the parsing and by --help, so that what the
// command accepts and what its help says cannot drift apart.
namespace skelvanto::cli {

// What --help says of an option.
struct OptionText {
    const char* name;      // "--jobs"
    const char* alias;     // "-j", or nullptr
    const char* value;     // "N", or nullptr for a switch
    const char* help;      // one paragraph; --help wraps it
    bool repeats = false;  // may be given more than once: "..." in the usage line
};

// One row: what --help says of the option, and what it sets in the command's options. `set`
// receives the option as it was spelled and its value ("" for a switch); it throws CommandFailure
// for a value it refuses.
template <typename Options>
struct Option {
    OptionText text;
    std::function<void(Options&, const std::string& option, const std::string& value)> set;
};

template <typename Options>
using OptionTable = std::vector<Option<Options>>;

template <typename Options>
std::vector<OptionText> texts_of(const OptionTable<Options>& table) {
    std::vector<OptionText> texts;
    for (const Option<Options>& row : table)
        texts.push_back(row.text);
    return texts;
}

// The rows of `shared`, for a command whose options hold the shared ones, then those of `own`.
template <typename Options, typename Shared>
OptionTable<Options> joined(const OptionTable<Shared>& shared, const OptionTable<Options>& own) {
    OptionTable<Options> table;
    for (const Option<Shared>& row : shared) {
        table.push_back(
            {row.text, [set = row.set](Options& o, const std::string& option,
                                       const std::string& value) { set(o, option, value); }});
    }
    table.insert(table.end(), own.begin(), own.end());
    return table;
}

// Reads `args` by `texts`: for each option, `found(row, spelling, value)`; each other argument
// goes to `operand`. Throws CommandFailure (usage) for an option not in the table and for one
// whose value is missing.
void read_options(
    const std::vector<std::string>& args, const std::vector<OptionText>& texts,
    const std::function<void(std::size_t, const std::string&, const std::string&)>& found,
    const std::function<void(const std::string&)>& operand);

template <typename Options>
void parse_options(const std::vector<std::string>& args, const OptionTable<Options>& table,
                   Options& options, const std::function<void(const std::string&)>& operand) {
    read_options(
        args, texts_of(table),
        [&](std::size_t row, const std::string& option, const std::string& value) {
            table[row].set(options, option, value);
        },
        operand);
}

// "  skelvanto track VIDEO [--settings FILE ...] [--no-video] ...", wrapped below its command.
std::string usage_lines(const std::string& command, const std::vector<OptionText>& texts);

// One entry per option: its spellings, then its help, wrapped in a column of its own.
std::string option_lines(const std::vector<OptionText>& texts);

// `label`, then `text` from column `column` on (on a line of its own when `label` reaches into
// it), wrapped as option_lines wraps an option's help.
std::string hanging_lines(std::string label, const std::string& text, std::size_t column);

}  // namespace skelvanto::cli
