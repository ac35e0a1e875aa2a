// Window placement rules of the settings store.
#include "app/WindowPlacement.h"

namespace lpd {

PlacementRecord LoadPlacement(const StoredPlacement& stored, const PlacementRecord& current,
                              int screenWidth, int screenHeight, int iconWidth, int iconHeight) {
    bool complete = true;
    for (int v : stored) {
        if (v == PLACEMENT_MISSING) {
            complete = false;
            break;
        }
    }
    PlacementRecord p = current;
    if (complete) {
        p.flags = stored[0];
        p.showCmd = stored[1];
        p.left = stored[2];
        p.top = stored[3];
        p.right = stored[4];
        p.bottom = stored[5];
        if (p.left >= screenWidth - iconWidth) p.left = screenWidth - iconWidth;
        if (p.top >= screenHeight - iconHeight) p.top = screenHeight - iconHeight;
        return p;
    }
    int height = p.bottom - p.top;
    if (height > 250) p.bottom -= height / 2;
    if (p.left < 20) p.left = 100;
    if (p.top < 20) p.top = 100;
    return p;
}

bool PlacementToSave(const PlacementRecord& current, StoredPlacement* out) {
    if (current.showCmd != SHOW_NORMAL) return false;
    *out = {current.flags, current.showCmd, current.left,
            current.top,   current.right,   current.bottom};
    return true;
}

} // namespace lpd
