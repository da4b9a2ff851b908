#include "state/close_prompt.hpp"

#include "base/json.hpp"

namespace quorvel {

TrayDecision decide_tray_away(bool tray_host_running, bool notice_given) {
    if (tray_host_running) return TrayDecision{.away = TrayAway::Hide, .notice = false};
    return TrayDecision{.away = TrayAway::Iconify, .notice = !notice_given};
}

Result<void> send_to_tray(shell::AppHandle& app, shell::Window& window) {
    const TrayDecision decision = decide_tray_away(app.tray_host_running(), TRAY_NOTICE_GIVEN.load());
    if (decision.away == TrayAway::Hide) return window.hide();
    auto iconified = window.iconify();
    if (iconified && decision.notice && !TRAY_NOTICE_GIVEN.exchange(true)) {
        static_cast<void>(app.emit_record(tray_missing_event, OrderedJson(nullptr)));
    }
    return iconified;
}

}  // namespace quorvel
