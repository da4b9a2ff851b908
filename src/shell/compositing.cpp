#include "shell/compositing.hpp"

namespace quorvel::shell {

Compositing compositing_for(bool has_render_node, std::string_view libgl_always_software,
                            std::string_view gallium_driver) {
    if (!has_render_node) return Compositing::OnDemand;
    const bool forced_software = !libgl_always_software.empty() && libgl_always_software != "0" &&
                                 libgl_always_software != "false";
    if (forced_software) return Compositing::OnDemand;
    if (gallium_driver == "llvmpipe" || gallium_driver == "softpipe") return Compositing::OnDemand;
    return Compositing::Default;
}

bool dmabuf_renderer_unused(Compositing machine, std::optional<std::string_view> disable_dmabuf_renderer) {
    return machine == Compositing::OnDemand && !disable_dmabuf_renderer;
}

bool gdk_gl_unused(std::optional<std::string_view> disable_dmabuf_renderer, std::optional<std::string_view> gdk_gl) {
    if (gdk_gl) return false;
    // Only a value that plainly disables the renderer counts.
    return disable_dmabuf_renderer && !disable_dmabuf_renderer->empty() && *disable_dmabuf_renderer != "0";
}

}  // namespace quorvel::shell
