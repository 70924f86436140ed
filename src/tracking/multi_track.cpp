#include "tracking/multi_track.h"

namespace skelvanto {

int longest_track(const std::vector<ObjectTrack>& tracks) {
    int longest = 0;
    std::size_t most = 0;
    for (const ObjectTrack& t : tracks) {
        // Strictly more: of equal tracks the first, the lowest number, stays.
        if (t.rows.size() > most) {
            most = t.rows.size();
            longest = t.number;
        }
    }
    return longest;
}

}  // namespace skelvanto
