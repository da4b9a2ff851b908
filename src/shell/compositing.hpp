// Whether the web view composites its page on the GPU.
//
// Accelerated compositing draws every layer through OpenGL. On a machine
// without a GPU that GL is a software renderer, and each animation frame of
// a chart then costs a large share of a core; painting without compositing
// costs a small fraction of that. So without a GPU the web view composites
// only while the page asks for it (our pages don't); with one it keeps its
// default. (Never compositing at all would be cheaper still, but then the
// engine's snapshots, which WebDriver's screenshots use, never answer.)
#pragma once

#include <string_view>

namespace quorvel::shell {

enum class Compositing {
    Default,  // the web view's own choice: accelerated where it can
    OnDemand, // accelerated compositing only while the page needs it
};

/// OnDemand when there is no GPU to composite with: no DRM render node
/// (/dev/dri/renderD*), or GL forced to software by LIBGL_ALWAYS_SOFTWARE
/// (any value but empty, "0" or "false") or GALLIUM_DRIVER "llvmpipe" or
/// "softpipe"; otherwise Default.
[[nodiscard]] Compositing compositing_for(bool has_render_node, std::string_view libgl_always_software,
                                          std::string_view gallium_driver);

}  // namespace quorvel::shell
