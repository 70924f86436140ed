#pragma once

#include <QJsonObject>
#include <filesystem>
#include <optional>
#include <string>

// run.json, the record of the last run into a video's output folder: what it read, what it found
// and how it ended. Its "status" is "unfinished" from the moment a run starts until it ends as
// "done", "stopped" (a frame or a result file failed) or "interrupted" (a signal).
namespace skelvanto::cli {

inline constexpr const char* kRunJson = "run.json";

// The record in `folder`, when there is one that reads as a JSON object.
std::optional<QJsonObject> read_run_json(const std::filesystem::path& folder);

// Replaces the record in `folder` with `record`, whole: written under a temporary name, synced,
// then renamed over the old one. Throws CommandFailure (a result file) when it cannot.
void write_run_json(const std::filesystem::path& folder, const QJsonObject& record);

// Replaces `target` with `bytes`, whole: written under a temporary name beside it, synced, then
// renamed over it. Throws CommandFailure (a result file) when it cannot.
void replace_file_whole(const std::filesystem::path& target, const std::string& bytes);

// A number for JSON: inf and NaN have no JSON form and become null.
QJsonValue json_number(double value);

// SHA-256 of `text`, in hexadecimal.
std::string sha256_hex(const std::string& text);

}  // namespace skelvanto::cli
