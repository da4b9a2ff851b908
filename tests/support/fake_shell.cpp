#include "support/fake_shell.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::shell {

Result<void> FakeWindow::show() {
    if (fail_with) return make_error(*fail_with);
    visible = true;
    return {};
}

Result<void> FakeWindow::hide() {
    if (fail_with) return make_error(*fail_with);
    visible = false;
    return {};
}

Result<void> FakeWindow::iconify() {
    if (fail_with) return make_error(*fail_with);
    ++iconify_count;
    return {};
}

Result<void> FakeWindow::set_focus() {
    if (fail_with) return make_error(*fail_with);
    ++focus_count;
    return {};
}

Result<void> FakeWindow::set_icon(const Icon& new_icon) {
    if (fail_with) return make_error(*fail_with);
    icon = new_icon;
    return {};
}

FakeAppHandle::FakeAppHandle() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");  // a broken test machine
    }
    m_root = pattern;
}

FakeAppHandle::~FakeAppHandle() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

Result<AppPaths> FakeAppHandle::paths() const {
    if (m_paths_error) return make_error(*m_paths_error);
    return AppPaths{
        .config_dir = m_root / "config",
        .data_dir = m_root / "data",
        .cache_dir = m_root / "cache",
    };
}

Window* FakeAppHandle::window(std::string_view label) {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void FakeAppHandle::exit(int code) {
    const std::scoped_lock lock(m_mutex);
    m_exit_codes.push_back(code);
}

void FakeAppHandle::restart() {
    const std::scoped_lock lock(m_mutex);
    ++m_restarts;
}

void FakeAppHandle::post_to_ui(std::function<void()> work) { work(); }

Result<void> FakeAppHandle::create_tray(const TraySpec& spec) {
    ++m_tray_creates;
    if (m_tray_error) return make_error(*m_tray_error);
    if (m_tray) return make_error("the tray icon exists already");
    m_tray = spec;
    return {};
}

void FakeAppHandle::fail_tray(std::string text) { m_tray_error = std::move(text); }

void FakeAppHandle::activate_tray_item(std::string_view id) {
    if (m_tray && m_tray->on_menu) m_tray->on_menu(*this, id);
}

void FakeAppHandle::send_tray_icon_event(const TrayIconEvent& event) {
    if (m_tray && m_tray->on_icon) m_tray->on_icon(*this, event);
}

void FakeAppHandle::fail_delivery(std::optional<std::string> text) {
    const std::scoped_lock lock(m_mutex);
    m_delivery_error = std::move(text);
}

FakeWindow& FakeAppHandle::add_window(std::string label) {
    auto window = std::make_unique<FakeWindow>(label);
    FakeWindow& added = *window;
    m_windows.insert_or_assign(std::move(label), std::move(window));
    return added;
}

void FakeAppHandle::fail_paths(std::string text) { m_paths_error = std::move(text); }

std::vector<DeliveredEvent> FakeAppHandle::events() const {
    const std::scoped_lock lock(m_mutex);
    return m_events;
}

std::vector<DeliveredEvent> FakeAppHandle::events_named(std::string_view name) const {
    const std::scoped_lock lock(m_mutex);
    std::vector<DeliveredEvent> named;
    for (const auto& event : m_events) {
        if (event.name == name) named.push_back(event);
    }
    return named;
}

bool FakeAppHandle::wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_delivered.wait_for(lock, timeout, [&] {
        std::size_t seen = 0;
        for (const auto& event : m_events) {
            if (event.name == name) ++seen;
        }
        return seen >= count;
    });
}

void FakeAppHandle::clear_events() {
    const std::scoped_lock lock(m_mutex);
    m_events.clear();
}

std::vector<int> FakeAppHandle::exit_codes() const {
    const std::scoped_lock lock(m_mutex);
    return m_exit_codes;
}

int FakeAppHandle::restart_count() const {
    const std::scoped_lock lock(m_mutex);
    return m_restarts;
}

Result<void> FakeAppHandle::deliver_event(std::string_view name, std::string_view payload_json) {
    {
        const std::scoped_lock lock(m_mutex);
        if (m_delivery_error) return make_error(*m_delivery_error);
        m_events.push_back(DeliveredEvent{std::string(name), std::string(payload_json)});
    }
    m_delivered.notify_all();
    return {};
}

std::vector<ParsedEvent> parsed_events(const FakeAppHandle& app) {
    std::vector<ParsedEvent> out;
    for (const auto& event : app.events()) out.push_back({event.name, Json::parse(event.payload_json)});
    return out;
}

std::vector<ParsedEvent> parsed_events_named(const FakeAppHandle& app, std::string_view name) {
    auto all = parsed_events(app);
    std::erase_if(all, [name](const ParsedEvent& event) { return event.name != name; });
    return all;
}

}  // namespace quorvel::shell
