#pragma once

#include <string>

// The manual pages, in man(7) markup, written from the tables that --help reads, so that an option
// or a settings key added to a table is in them without a word written for it.
namespace skelvanto::cli {

// The name the window program is installed under.
inline constexpr const char* kWindowProgram = "skelvanto-gui";

// skelvanto(1): the sub-commands with their options, the settings keys and the exit codes.
std::string command_man_page();

// skelvanto-gui(1): the window program, the video it opens when given one, the settings keys its
// settings files hold.
std::string window_man_page();

}  // namespace skelvanto::cli
