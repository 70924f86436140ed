#pragma once

#include <array>
#include <cstddef>

// The colours of tracks, told apart also by readers with a colour vision deficiency: the
// Okabe-Ito palette without its black (the scale bar's colour, and that of dark robots). Track n
// takes colour (n - 1) modulo the size of the list, in the video, the live window and the figures.
namespace skelvanto {

struct TrackColour {
    unsigned char r, g, b;
};

inline constexpr std::array<TrackColour, 7> kTrackPalette = {{
    {0, 114, 178},    // blue
    {213, 94, 0},     // vermillion
    {0, 158, 115},    // bluish green
    {204, 121, 167},  // reddish purple
    {230, 159, 0},    // orange
    {86, 180, 233},   // sky blue
    {240, 228, 66},   // yellow
}};

inline constexpr TrackColour track_colour(int number) {
    const int n = number < 1 ? 0 : number - 1;
    return kTrackPalette[static_cast<std::size_t>(n) % kTrackPalette.size()];
}

}  // namespace skelvanto
