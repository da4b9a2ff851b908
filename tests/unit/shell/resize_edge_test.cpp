#include <gtest/gtest.h>

#include "shell/resize_edge.hpp"

namespace quorvel::shell {
namespace {

TEST(ShellResizeEdge, BandsAndCorners) {
    constexpr double w = 1200;
    constexpr double h = 720;
    struct Row {
        double x;
        double y;
        ResizeEdge edge;
    };
    const Row rows[] = {
        {600, 360, ResizeEdge::None},
        {600, 0, ResizeEdge::North},
        {600, 5.9, ResizeEdge::North},
        {600, 6, ResizeEdge::None},           // the band is 6 px wide
        {600, h - 1, ResizeEdge::South},
        {600, h - 6, ResizeEdge::South},
        {600, h - 6.1, ResizeEdge::None},
        {0, 360, ResizeEdge::West},
        {w - 1, 360, ResizeEdge::East},
        {0, 0, ResizeEdge::NorthWest},
        {w - 1, 0, ResizeEdge::NorthEast},
        {0, h - 1, ResizeEdge::SouthWest},
        {w - 1, h - 1, ResizeEdge::SouthEast},
        {10, 2, ResizeEdge::NorthWest},       // along the top, within the corner's reach
        {2, 10, ResizeEdge::NorthWest},       // along the side, within the corner's reach
        {20, 2, ResizeEdge::North},
        {2, 20, ResizeEdge::West},
        {w - 10, h - 2, ResizeEdge::SouthEast},
        {10, 10, ResizeEdge::None},           // inside the corner square but off both bands
        {-1, 360, ResizeEdge::None},
        {600, h, ResizeEdge::None},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(resize_edge_at(row.x, row.y, w, h), row.edge) << row.x << "," << row.y;
    }
}

}  // namespace
}  // namespace quorvel::shell
