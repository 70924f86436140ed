#pragma once

#include <string>
#include <vector>

namespace skelvanto {

// The short jokes of the "Jokes" window, all in English, written for this program.
const std::vector<std::string>& all_jokes();

// One joke of the collection, chosen at random on every call.
std::string random_joke();

}  // namespace skelvanto
