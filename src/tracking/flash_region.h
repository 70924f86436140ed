#pragma once

namespace skelvanto {

// A rectangle of the frame in pixels (the whole frame's, before any crop), where a light flash
// marks a moment of the field log.
struct FlashRegion {
    int x = 0, y = 0, width = 0, height = 0;
};

}  // namespace skelvanto
