#pragma once

#include <optional>
#include <string>

namespace skelvanto {

// Creates the save folder, one level only (its parent, the video's folder, is expected to
// exist). Silently does nothing when the folder exists, cannot be made, or is not set yet.
void create_save_folder(const std::optional<std::string>& sav_dir);

// Writes the log's text as a file: the text, one newline for the text area's own end of text and
// one more, UTF-8 without a byte-order mark, replacing a file of the same name. Throws Abandon
// when the file cannot be written completely.
void write_log_file(const std::string& path, const std::string& log_text);

}  // namespace skelvanto
