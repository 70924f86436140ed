#pragma once

#include <string>

namespace skelvanto {

// Copies the frames of the AVI file `from` that are there whole and decode, from the first on up
// to the first that is cut off or does not decode, into a new AVI file `to`, as they are (no new
// encoding), with an index, so that every frame plays. For the file of a writer that was killed.
// Returns the frames copied; with none, `to` holds no video. Throws Abandon when `to` cannot be
// written.
long long salvage_avi(const std::string& from, const std::string& to);

}  // namespace skelvanto
