#include "tracking/run_input.h"

namespace skelvanto {

Regions regions_of(const RunSettings& settings) {
    Regions regions;
    if (settings.crop) {
        regions.x1 = settings.crop->x1;
        regions.y1 = settings.crop->y1;
        regions.x2 = settings.crop->x2;
        regions.y2 = settings.crop->y2;
    }
    regions.mask = settings.mask;
    return regions;
}

}  // namespace skelvanto
