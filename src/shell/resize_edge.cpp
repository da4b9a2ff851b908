#include "shell/resize_edge.hpp"

namespace quorvel::shell {

ResizeEdge resize_edge_at(double x, double y, double width, double height) {
    if (x < 0 || y < 0 || x >= width || y >= height) return ResizeEdge::None;
    const bool near_left = x < resize_border_px;
    const bool near_right = x >= width - resize_border_px;
    const bool near_top = y < resize_border_px;
    const bool near_bottom = y >= height - resize_border_px;
    if (!near_left && !near_right && !near_top && !near_bottom) return ResizeEdge::None;

    // Within a corner's reach along either border the corner wins, so a
    // diagonal resize does not need a pixel-exact aim.
    const bool left_part = x < resize_corner_px;
    const bool right_part = x >= width - resize_corner_px;
    const bool top_part = y < resize_corner_px;
    const bool bottom_part = y >= height - resize_corner_px;
    if ((near_top && left_part) || (near_left && top_part)) return ResizeEdge::NorthWest;
    if ((near_top && right_part) || (near_right && top_part)) return ResizeEdge::NorthEast;
    if ((near_bottom && left_part) || (near_left && bottom_part)) return ResizeEdge::SouthWest;
    if ((near_bottom && right_part) || (near_right && bottom_part)) return ResizeEdge::SouthEast;
    if (near_top) return ResizeEdge::North;
    if (near_bottom) return ResizeEdge::South;
    if (near_left) return ResizeEdge::West;
    return ResizeEdge::East;
}

}  // namespace quorvel::shell
