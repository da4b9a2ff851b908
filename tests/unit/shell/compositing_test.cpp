#include <gtest/gtest.h>

#include "shell/compositing.hpp"

namespace quorvel::shell {
namespace {

TEST(ShellCompositing, OnDemandWithoutAGpuDefaultWithOne) {
    struct Row {
        bool render_node;
        std::string_view libgl_always_software;
        std::string_view gallium_driver;
        Compositing expected;
    };
    const Row rows[] = {
        {false, "", "", Compositing::OnDemand},           // no GPU at all
        {true, "", "", Compositing::Default},        // a GPU: the web view's own choice
        {true, "1", "", Compositing::OnDemand},           // GL forced to software
        {true, "true", "", Compositing::OnDemand},
        {true, "0", "", Compositing::Default},       // explicitly not forced
        {true, "false", "", Compositing::Default},
        {true, "", "llvmpipe", Compositing::OnDemand},
        {true, "", "softpipe", Compositing::OnDemand},
        {true, "", "iris", Compositing::Default},    // a hardware driver named
        {false, "0", "iris", Compositing::OnDemand},      // no render node wins
    };
    for (const auto& row : rows) {
        EXPECT_EQ(compositing_for(row.render_node, row.libgl_always_software, row.gallium_driver), row.expected)
            << row.render_node << " '" << row.libgl_always_software << "' '" << row.gallium_driver << "'";
    }
}

}  // namespace
}  // namespace quorvel::shell
