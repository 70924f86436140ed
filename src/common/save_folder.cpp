#include "common/save_folder.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/abandon.h"

namespace skelvanto {

void create_save_folder(const std::optional<std::string>& sav_dir) {
    if (!sav_dir)
        return;
    std::error_code ec;
    std::filesystem::create_directory(std::filesystem::u8path(*sav_dir), ec);
}

void write_log_file(const std::string& path, const std::string& log_text) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    if (!out)
        throw Abandon("cannot create " + path);
    out << log_text << "\n\n";
    out.close();
    if (!out)
        throw Abandon("cannot write " + path);
}

}  // namespace skelvanto
