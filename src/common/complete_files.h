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

// An AVI file that its writer finished: with its index ("idx1"), and avi_file_complete with as
// many frames as it holds. The file of a writer that was killed is not: its chunks still have the
// sizes written at the start, and its header counts no frame.
bool avi_file_finished(const std::string& path);

// The video frames of an AVI file whose every byte is there, in file order, as far as they go: the
// frames of an unfinished file up to the first one cut off.
long long avi_whole_frames(const std::string& path);

}  // namespace skelvanto
