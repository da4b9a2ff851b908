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

#include <optional>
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

/// Whether to switch the web view's DMA-BUF renderer off for this run
/// (WEBKIT_DISABLE_DMABUF_RENDERER=1 before GTK and the web view start).
/// That renderer composites every frame of the page through GL; without a
/// GPU that GL is Mesa's software renderer, which costs the web process about
/// twice its memory and a share of a core for each chart frame. So it goes
/// where the machine composites only on demand (compositing_for), unless the
/// user set the variable, to any value, themselves.
[[nodiscard]] bool dmabuf_renderer_unused(Compositing machine, std::optional<std::string_view> disable_dmabuf_renderer);

/// Whether GDK's GL can be switched off for this run (GDK_GL=disable while
/// GTK starts). GDK probes GLX when it opens a display whose root window
/// holds no visuals that an earlier GTK program probed (a fresh X server,
/// the first GTK program of a session), which loads and starts the GL
/// driver: on a machine without a GPU, Mesa's software renderer, tens of
/// milliseconds before the first window. The web view's DMA-BUF renderer,
/// WebKit's default, draws the page's frames in this process through a GDK
/// GL context, and without one it turns accelerated compositing off, so
/// GDK's GL stays while that renderer may run. With it disabled
/// (WEBKIT_DISABLE_DMABUF_RENDERER set to a value other than "0"; an empty
/// value is read here as not set, which only keeps GDK's GL) WebKit has no
/// accelerated path left and paints the page without compositing, and
/// nothing makes a GDK GL context. A GDK_GL the user set is theirs and is
/// left alone.
[[nodiscard]] bool gdk_gl_unused(std::optional<std::string_view> disable_dmabuf_renderer,
                                 std::optional<std::string_view> gdk_gl);

}  // namespace quorvel::shell
