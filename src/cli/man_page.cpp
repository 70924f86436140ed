#include "cli/man_page.h"

#include <cctype>
#include <sstream>
#include <vector>

#include "cli/command.h"
#include "cli/track_options.h"
#include "common/version.h"
#include "parameters/parameter_table.h"

namespace skelvanto::cli {

namespace {

// `text` as roff prints it: a backslash printed, not read as an escape, every '-' a minus sign
// (so that an option copied from the page is typed as written), a line that starts with a control
// character not read as a request, and a list of column names (a,b,c) free to break after a comma,
// as no line of the page could hold the longest whole.
std::string escaped(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (line_start && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        if (c == ',' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n')
            out += "\\:";
        line_start = c == '\n';
    }
    return out;
}

std::string bold(const char* text) {
    return "\\fB" + escaped(text) + "\\fR";
}

std::string italic(const char* text) {
    return "\\fI" + escaped(text) + "\\fR";
}

std::string spelled(const char* name, const char* value) {
    return value ? bold(name) + " " + italic(value) : bold(name);
}

// The head of a page, with the program's version and no date, so that a build makes the same
// page each time.
std::string title(const char* name, const char* what) {
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ".TH " + escaped(upper) +
           " 1 \"\" \"Skelvanto " SKELVANTO_PROGRAM_VERSION
           "\" \"User Commands\"\n"
           // The page is made of file, key and column names, which a hyphen would misspell, and
           // whose length would leave wide gaps in justified lines.
           ".nh\n.ad l\n.SH NAME\n" +
           escaped(name) + " \\- " + escaped(what) + "\n";
}

// Text wrapped for --help as paragraphs for roff to fill: the lines of a paragraph (indented by
// two spaces at most) joined, and a more deeply indented line, an example, kept as it stands.
std::string paragraphs(const std::string& text) {
    if (text.find_first_not_of(" \n") == std::string::npos)
        return "";
    std::string out = ".PP\n";
    bool example = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            out += example ? ".fi\n.RE\n.PP\n" : ".PP\n";
            example = false;
            continue;
        }
        if (indent > 2 && !example)
            out += ".RS\n.nf\n";
        else if (indent <= 2 && example)
            out += ".fi\n.RE\n";
        example = indent > 2;
        out += escaped(line.substr(indent)) + "\n";
    }
    return out + (example ? ".fi\n.RE\n" : "");
}

std::string option_items(const std::vector<OptionText>& options) {
    std::string out;
    for (const OptionText& o : options) {
        out += ".TP\n" + spelled(o.name, o.value);
        if (o.alias)
            out += ", " + spelled(o.alias, o.value);
        out += "\n" + escaped(o.help) + "\n";
    }
    return out;
}

// "track VIDEO" as "\fBskelvanto track\fR \fIVIDEO\fR".
std::string command_line(const std::string& command) {
    const std::size_t space = command.find(' ');
    std::string out = bold(("skelvanto " + command.substr(0, space)).c_str());
    if (space != std::string::npos)
        out += " " + italic(command.substr(space + 1).c_str());
    return out;
}

std::string settings_items() {
    std::string out;
    for (const ParameterRow& row : kParameters) {
        out += ".TP\n" + bold(key_of(row).c_str()) + " (default " + escaped(default_for_help(row)) +
               ")\n" + escaped(row.help) + "\n";
    }
    for (const ExtraKeyText& k : region_key_texts()) {
        out += ".TP\n" + bold(k.key) + " (default " + escaped(k.default_text) + ")\n" +
               escaped(k.help) + "\n";
    }
    return out;
}

}  // namespace

std::string command_man_page() {
    const std::vector<CommandHelp> commands = command_helps();
    std::string page =
        title("skelvanto", "track microrobots in microscope videos without a window");

    page += ".SH SYNOPSIS\n";
    for (const CommandHelp& c : commands) {
        page += command_line(c.command);
        for (const OptionText& o : c.options)
            page += " [" + spelled(o.name, o.value) + "]" + (o.repeats ? "..." : "");
        page += "\n.br\n";
    }
    page += bold("skelvanto --help") + "\n";

    page += ".SH DESCRIPTION\n" + bold("skelvanto") + " runs the tracking of the window program, " +
            bold(kWindowProgram) + "(1), without a window: on one video (" + bold("track") +
            "), on the videos a manifest lists (" + bold("batch") +
            "), and gathers the outcomes of finished runs into one table (" + bold("summarize") +
            "). A run's settings are the window's: the defaults below, then the settings files "
            "given, then each " +
            bold("--set") + ".\n";

    page += ".SH COMMANDS\n";
    for (const CommandHelp& c : commands) {
        page += ".SS \"" + escaped("skelvanto " + c.command) + "\"\n";
        // The section's first words name the command, which the heading does here.
        std::string about = c.about;
        const std::string name = c.command.substr(0, c.command.find(' ')) + ": ";
        if (about.rfind(name, 0) == 0)
            about = about.substr(name.size());
        page += paragraphs(about) + option_items(c.own) + paragraphs(c.more);
    }

    page += ".SH \"OPTIONS OF TRACK AND BATCH\"\n" + option_items(texts_of(run_option_table()));

    page += ".SH SETTINGS\nEach key is given as " + spelled("--set", "KEY=VALUE") +
            ", in a table of a settings file (TOML, as the window's File > Save Settings writes "
            "it: the key's first part names the table), or as a column of a batch manifest.\n" +
            settings_items();

    page += ".SH \"EXIT STATUS\"\n";
    for (const ExitCodeText& c : exit_code_texts())
        page += ".TP\n" + bold(c.code) + "\n" + escaped(c.text) + "\n";

    page += ".SH ENVIRONMENT\n.TP\n" + bold("SKELVANTO_CORES") +
            "\nthe cores a run may keep busy (what " + bold("batch") +
            " gives each of its runs)\n.TP\n" + bold("SLURM_CPUS_PER_TASK") +
            "\nthe cores a run may keep busy, when SKELVANTO_CORES is not set\n";

    page += ".SH \"SEE ALSO\"\n" + bold(kWindowProgram) +
            "(1)\n.PP\nThe files for running batches on a Slurm cluster are in "
            "/usr/share/doc/skelvanto/cluster.\n";
    return page;
}

std::string window_man_page() {
    std::string page = title(kWindowProgram, "track microrobots in microscope videos, in a window");
    page += ".SH SYNOPSIS\n" + bold(kWindowProgram) + " [" + italic("VIDEO") + "]\n";
    page += ".SH DESCRIPTION\n" + bold(kWindowProgram) +
            " is the window of Skelvanto. It opens a video (.avi or .mp4), previews how its "
            "frames are segmented, and in Tracking Mode tracks the microrobot through the frames "
            "chosen, writing the tracked video, the velocity and motion figures, the log and the "
            "workbook into the folder Results beside the video. The Help menu describes each "
            "control.\n";
    page += ".SH OPTIONS\n.TP\n" + italic("VIDEO") +
            "\na video to open at the start, as File > Open Video opens one chosen in its "
            "dialog\n.PP\nThe options of the Qt toolkit (e.g. " +
            bold("-platform") + " " + italic("NAME") + ") are taken as well.\n";
    page +=
        ".SH SETTINGS\nFile > Save Settings writes the controls' settings into a settings "
        "file (TOML), and File > Load Settings reads one back; " +
        bold("skelvanto") +
        "(1) takes the same files. Their keys, each in the table its "
        "first part names:\n" +
        settings_items();
    page += ".SH \"SEE ALSO\"\n" + bold("skelvanto") + "(1)\n";
    return page;
}

}  // namespace skelvanto::cli
