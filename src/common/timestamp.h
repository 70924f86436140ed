#pragma once

#include <string>

namespace skelvanto {

// Local date and time as "%Y%m%d-%H%M%S", e.g. "20261215-043859". Reads the clock on every call.
std::string timestamp();

}  // namespace skelvanto
