#pragma once

#include <optional>
#include <string>

#include "common/result_file.h"

namespace skelvanto {

// Creates the save folder, one level only (its parent, the video's folder, is expected to
// exist). Silently does nothing when the folder exists, cannot be made, or is not set yet.
void create_save_folder(const std::optional<std::string>& sav_dir);

// Writes the log's text as a result file: the text, one newline for the text area's own end of
// text and one more, UTF-8 without a byte-order mark. It takes `name` with `first_number`, or the
// first free number after it, and never replaces a file. Returns its path. Throws Abandon when
// the file cannot be written completely; nothing of it is left behind then.
std::string write_log_file(const ResultName& name, const std::string& log_text,
                           int first_number = 1);

}  // namespace skelvanto
