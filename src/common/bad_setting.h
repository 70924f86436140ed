#pragma once

#include <string>

#include "common/abandon.h"

namespace skelvanto {

// A value of the settings that the run cannot work with on this video: a Start Frame past its
// end, a Skip Frame above its frame rate, a crop that holds none of its pixels, a pixel size of 0.
// The run stops on it as on any Abandon, with the same line; the command line tells it apart from
// a video that cannot be read by its exit code.
class BadSetting : public Abandon {
  public:
    explicit BadSetting(const std::string& why) : Abandon(why) {}
};

}  // namespace skelvanto
