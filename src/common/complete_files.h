#pragma once

#include <string>

// Whether a file that a library wrote by its name came out whole. The libraries used for these
// files go on quietly when the disk fills up, so the file itself is looked at.
namespace skelvanto {

// A PDF whose end is there: "%%EOF" last, after a "startxref" whose offset points at the
// cross-reference table. A file that lost a part in the middle has its table elsewhere.
bool pdf_file_complete(const std::string& path);

// An AVI file whose RIFF chunks cover the file exactly, with a video stream of `frames` frames.
// A file whose writer ran out of space is shorter than its chunks say.
bool avi_file_complete(const std::string& path, long long frames);

}  // namespace skelvanto
