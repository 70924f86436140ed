/*
 * Creates the save folder as a best effort and passes log text to the whole-file writer.
 */
#include "common/save_folder.h"

#include <filesystem>
#include <system_error>

namespace skelvanto {

void create_save_folder(const std::optional<std::string>& sav_dir) {
    if (!sav_dir)
        return;
    // With ec given, create_directory stores a failure there instead of throwing.
    std::error_code ec;
    std::filesystem::create_directory(std::filesystem::u8path(*sav_dir), ec);
}

std::string write_log_file(const ResultName& name, const std::string& log_text, int first_number) {
    return write_file_whole(name, log_text + "\n\n", WhenTaken::NextNumber, first_number);
}

}  // namespace skelvanto
