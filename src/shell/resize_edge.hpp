// Which border of an undecorated window the pointer is on.
//
// A window without decorations has no frame for the window manager to grab,
// so the shell keeps a thin band along every border (and a longer one at each
// corner) where a press starts a resize instead of reaching the page.
#pragma once

namespace quorvel::shell {

enum class ResizeEdge {
    None,
    NorthWest,
    North,
    NorthEast,
    West,
    East,
    SouthWest,
    South,
    SouthEast,
};

/// The band along each border, in logical pixels.
inline constexpr double resize_border_px = 6.0;
/// How far a corner reaches along its two borders.
inline constexpr double resize_corner_px = 16.0;

/// The edge under the point (x, y) of a width x height surface, or None.
[[nodiscard]] ResizeEdge resize_edge_at(double x, double y, double width, double height);

}  // namespace quorvel::shell
