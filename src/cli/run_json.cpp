#include "cli/run_json.h"

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/command.h"

namespace skelvanto::cli {

namespace fs = std::filesystem;

std::optional<QJsonObject> read_run_json(const fs::path& folder) {
    std::ifstream in(folder / kRunJson, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

void replace_file_whole(const fs::path& target, const std::string& bytes) {
    const fs::path temp = target.parent_path() /
                          ("." + target.filename().string() + "." + std::to_string(::getpid()));
    auto fail = [&] {
        const std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        throw CommandFailure{kExitResultFile, "cannot write " + target.string() + ": " + why};
    };
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail();
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            fail();
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        fail();
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail();
}

void write_run_json(const fs::path& folder, const QJsonObject& record) {
    replace_file_whole(folder / kRunJson,
                       QJsonDocument(record).toJson(QJsonDocument::Indented).toStdString());
}

QJsonValue json_number(double value) {
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value);
}

std::string sha256_hex(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace skelvanto::cli
