// The main window's placement as the settings store keeps it, and the rules that
// load it (clamped so an icon-sized corner stays on screen, or a fallback derived
// from the window's current place) and save it (only a window in its normal state).
#pragma once

#include <array>

namespace lpd {

// Show states of a placement record.
enum ShowState : int { SHOW_HIDDEN = 0, SHOW_NORMAL = 1, SHOW_MINIMIZED = 2, SHOW_MAXIMIZED = 3 };

struct PlacementRecord {
    int flags = 0;
    int showCmd = SHOW_NORMAL;
    // The normal (restored) rectangle: left, top, right, bottom in screen pixels;
    // right and bottom lie just outside the window (right - left is the width).
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PlacementRecord&) const = default;
};

// The settings keys of the placement, in the order they are read and written.
inline constexpr std::array<const char*, 6> PLACEMENT_KEYS = {"flags", "showCmd", "x1",
                                                              "y1",    "x2",      "y2"};
// The value a missing placement key reads as.
constexpr int PLACEMENT_MISSING = -1;

// The six stored values in key order, each PLACEMENT_MISSING when absent.
using StoredPlacement = std::array<int, 6>;

// Loading: with all six values present they replace the current record, and the
// top-left corner is clamped to (screen - icon) when it reaches that far; there is
// no lower bound. When any value reads -1 (a coordinate of -1 as well), the current
// record is adjusted instead: a normal rectangle taller than 250 pixels loses the
// lower half of its height, and a left or top edge below 20 moves to 100.
PlacementRecord LoadPlacement(const StoredPlacement& stored, const PlacementRecord& current,
                              int screenWidth, int screenHeight, int iconWidth, int iconHeight);

// Saving: the values to store, or false when the window is not in its normal state
// (minimised, maximised or hidden), which leaves the stored placement unchanged.
bool PlacementToSave(const PlacementRecord& current, StoredPlacement* out);

} // namespace lpd
