#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The colours that tell tracks apart, in the figures and on the video alike: the eight colours of
// Okabe and Ito, which stay distinct for the common forms of colour blindness. Track n takes
// colour (n - 1) mod 8, so that the ninth track starts over with the first. Black comes last:
// the first tracks stand out on dark and light pictures alike. Plain C++: no Qt, no OpenCV.
namespace skelvanto {

struct TrackColour {
    const char* name;
    std::uint8_t r, g, b;

    // Red, green and blue, as Qt and the PDFs take them.
    constexpr std::array<std::uint8_t, 3> rgb() const { return {r, g, b}; }
    // Blue, green and red, as OpenCV's pictures hold them.
    constexpr std::array<std::uint8_t, 3> bgr() const { return {b, g, r}; }
};

inline constexpr std::array<TrackColour, 8> kTrackPalette = {{
    {"orange", 0xE6, 0x9F, 0x00},
    {"sky blue", 0x56, 0xB4, 0xE9},
    {"bluish green", 0x00, 0x9E, 0x73},
    {"yellow", 0xF0, 0xE4, 0x42},
    {"blue", 0x00, 0x72, 0xB2},
    {"vermillion", 0xD5, 0x5E, 0x00},
    {"reddish purple", 0xCC, 0x79, 0xA7},
    {"black", 0x00, 0x00, 0x00},
}};

// The colour of track `number` (from 1); a number below 1 takes the first colour.
constexpr const TrackColour& track_colour(int number) {
    const int index = number < 1 ? 0 : (number - 1) % int(kTrackPalette.size());
    return kTrackPalette[std::size_t(index)];
}

}  // namespace skelvanto
