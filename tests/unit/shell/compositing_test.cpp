#include <gtest/gtest.h>

#include <optional>
#include <string_view>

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

TEST(ShellCompositing, DmabufRendererOffWithoutAGpuUnlessTheUserChose) {
    struct Row {
        Compositing machine;
        std::optional<std::string_view> disable_dmabuf_renderer;
        bool unused;
    };
    const Row rows[] = {
        {Compositing::OnDemand, std::nullopt, true},  // no GPU: the renderer would draw through software GL
        {Compositing::Default, std::nullopt, false},  // a GPU: WebKit's default stays
        {Compositing::OnDemand, "0", false},          // the user's own choice stays, whatever it says
        {Compositing::OnDemand, "", false},
        {Compositing::OnDemand, "1", false},          // already off: nothing for us to do
        {Compositing::Default, "1", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(dmabuf_renderer_unused(row.machine, row.disable_dmabuf_renderer), row.unused)
            << static_cast<int>(row.machine) << " / " << row.disable_dmabuf_renderer.value_or("(unset)");
    }
}

TEST(ShellCompositing, GdkGlOffOnlyWhenTheDmabufRendererIsPlainlyOff) {
    struct Row {
        std::optional<std::string_view> disable_dmabuf_renderer;
        std::optional<std::string_view> gdk_gl;
        bool unused;
    };
    const Row rows[] = {
        {std::nullopt, std::nullopt, false},  // WebKit's default renderer draws through GDK's GL
        {"1", std::nullopt, true},
        {"yes", std::nullopt, true},
        {"0", std::nullopt, false},            // the renderer explicitly left on
        {"", std::nullopt, false},             // an empty value is not taken as a switch
        {"1", "always", false},                // the user's own GDK_GL stays
        {"1", "", false},
        {std::nullopt, "disable", false},      // already off: nothing for us to do
    };
    for (const auto& row : rows) {
        EXPECT_EQ(gdk_gl_unused(row.disable_dmabuf_renderer, row.gdk_gl), row.unused)
            << row.disable_dmabuf_renderer.value_or("(unset)") << " / " << row.gdk_gl.value_or("(unset)");
    }
}

}  // namespace
}  // namespace quorvel::shell
