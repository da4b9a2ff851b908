// Whether the web view composites its page on the GPU.
//
// Accelerated compositing draws every layer through OpenGL. On a machine
// without a GPU that GL is a software renderer, and each animation frame of
// a chart then costs a large share of a core; painting without compositing
// costs a small fraction of that. With a GPU the web view keeps its default.
#pragma once

#include <string_view>

namespace quorvel::shell {

enum class Compositing {
    Default,  // the web view's own choice: accelerated where it can
    Off,      // painted in software, no accelerated compositing at all
};

/// Off when there is no GPU to composite with: no DRM render node
/// (/dev/dri/renderD*), or GL forced to software by LIBGL_ALWAYS_SOFTWARE
/// (any value but empty, "0" or "false") or GALLIUM_DRIVER "llvmpipe" or
/// "softpipe"; otherwise Default.
[[nodiscard]] Compositing compositing_for(bool has_render_node, std::string_view libgl_always_software,
                                          std::string_view gallium_driver);

}  // namespace quorvel::shell
