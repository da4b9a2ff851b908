// The user's settings: one record, AppConfig, kept in "config.json" in the
// application's configuration directory.
//
// The back end only stores and returns the record; the front end normalises
// its values (any text is accepted for the enumerations, any count for the
// numbers). Nothing is cached: every read goes to the file and every save
// replaces it, so the close handler always sees the last saved closeBehavior.
//
// config.json is read as text by the strict reader (a key twice, a syntax
// error and every type error name their line and column) and written pretty
// with a two-space indent and no final newline. It is replaced atomically:
// a failed save leaves the previous file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

inline constexpr std::string_view config_file_name = "config.json";

// The default record, answered while config.json does not exist.
inline constexpr std::string_view default_locale_mode = "system";
inline constexpr std::string_view default_locale = "zh-CN";
inline constexpr std::string_view default_theme_mode = "system";
inline constexpr std::string_view default_theme = "dark";
inline constexpr std::string_view default_network_cidr = "192.168.1.0/24";
inline constexpr std::uint32_t default_scan_concurrency = 64;
inline constexpr std::uint32_t default_ping_interval_secs = 1;
inline constexpr std::string_view default_ping_mode = "icmp";
inline constexpr std::uint16_t default_ping_tcp_port = 443;
inline constexpr std::uint32_t default_ping_chart_duration_mins = 10;
inline constexpr bool default_ping_alert_enabled = true;
inline constexpr double default_ping_alert_loss_percent = 5.0;
inline constexpr std::uint32_t default_ping_alert_spike_window = 3;
inline constexpr bool default_ping_alert_sound = true;
inline constexpr bool default_ping_alert_notify = true;
inline constexpr std::string_view default_close_behavior = "ask";
inline constexpr bool default_auto_update = true;
inline constexpr std::string_view default_ignored_update_version{};  // empty: no version ignored

/// The settings, in the order of their keys in every written form and of
/// the elements of the array form. A default-constructed AppConfig is the
/// default record.
struct AppConfig {
    std::string locale_mode{default_locale_mode};
    std::string locale{default_locale};
    std::string theme_mode{default_theme_mode};
    std::string theme{default_theme};
    std::string default_cidr{default_network_cidr};
    std::uint32_t scan_concurrency = default_scan_concurrency;
    std::uint32_t ping_interval_secs = default_ping_interval_secs;
    std::string ping_mode{default_ping_mode};
    std::uint16_t ping_tcp_port = default_ping_tcp_port;
    std::uint32_t ping_chart_duration_mins = default_ping_chart_duration_mins;
    bool ping_alert_enabled = default_ping_alert_enabled;
    double ping_alert_loss_percent = default_ping_alert_loss_percent;  // not finite: read as the default
    std::uint32_t ping_alert_spike_window = default_ping_alert_spike_window;
    bool ping_alert_sound = default_ping_alert_sound;
    bool ping_alert_notify = default_ping_alert_notify;
    std::string close_behavior{default_close_behavior};  // "quit", "tray"; anything else means "ask"
    bool auto_update = default_auto_update;
    std::string ignored_update_version{default_ignored_update_version};

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The six texts without a default are required; the numbers read null as
// their default; the booleans and the two other texts may be absent but not
// null.
template <>
struct RecordTraits<AppConfig> {
    static constexpr std::string_view name = "AppConfig";
    static constexpr auto fields = std::tuple{
        field("localeMode", &AppConfig::locale_mode),
        field("locale", &AppConfig::locale),
        field("themeMode", &AppConfig::theme_mode),
        field("theme", &AppConfig::theme),
        field("defaultCidr", &AppConfig::default_cidr),
        field("scanConcurrency", &AppConfig::scan_concurrency, defaults_to(default_scan_concurrency)).null_as_default(),
        field("pingIntervalSecs", &AppConfig::ping_interval_secs, defaults_to(default_ping_interval_secs))
            .null_as_default(),
        field("pingMode", &AppConfig::ping_mode),
        field("pingTcpPort", &AppConfig::ping_tcp_port, defaults_to(default_ping_tcp_port)).null_as_default(),
        field("pingChartDurationMins", &AppConfig::ping_chart_duration_mins,
              defaults_to(default_ping_chart_duration_mins))
            .null_as_default(),
        field("pingAlertEnabled", &AppConfig::ping_alert_enabled, defaults_to(default_ping_alert_enabled)),
        field("pingAlertLossPercent", &AppConfig::ping_alert_loss_percent, defaults_to(default_ping_alert_loss_percent))
            .null_as_default(),
        field("pingAlertSpikeWindow", &AppConfig::ping_alert_spike_window, defaults_to(default_ping_alert_spike_window))
            .null_as_default(),
        field("pingAlertSound", &AppConfig::ping_alert_sound, defaults_to(default_ping_alert_sound)),
        field("pingAlertNotify", &AppConfig::ping_alert_notify, defaults_to(default_ping_alert_notify)),
        field("closeBehavior", &AppConfig::close_behavior, defaults_to(default_close_behavior)),
        field("autoUpdate", &AppConfig::auto_update, defaults_to(default_auto_update)),
        field("ignoredUpdateVersion", &AppConfig::ignored_update_version, defaults_to(default_ignored_update_version)),
    };
};

/// The record answered when config.json does not exist.
[[nodiscard]] AppConfig default_config();

/// Applies the one rule beyond the JSON types: a loss percentage that is not
/// finite reads as its default. JSON text cannot carry one, but a parsed
/// argument (an overflowing literal) or a value built in memory can.
void normalise_config(AppConfig& config);

/// The settings decoded from a parsed value (a command argument), with the
/// same rules and texts as the file but no position.
[[nodiscard]] Result<AppConfig> decode_config(const Json& value);

/// The settings read from config.json's text; errors end with
/// " at line {L} column {C}".
[[nodiscard]] Result<AppConfig> read_config_text(std::string_view text);

/// config.json's bytes: pretty, two-space indent, keys in field order,
/// no final newline; a loss percentage that is not finite as null.
[[nodiscard]] std::string serialize_config(const AppConfig& config);

/// "config.json" in the configuration directory, or the path resolver's
/// error text.
[[nodiscard]] Result<std::filesystem::path> config_path(const shell::AppHandle& app);

/// The settings in config.json; the default record when the file's metadata
/// cannot be read (it does not exist, a directory on the way cannot be
/// searched). A file that exists but cannot be read or decoded is an error,
/// never the defaults: "{description} (os error {n})", "stream did not
/// contain valid UTF-8", or the decoder's text with its position.
[[nodiscard]] Result<AppConfig> load_config(const shell::AppHandle& app);

/// Replaces config.json by `config`, creating the configuration directory
/// and its missing ancestors first. On failure (the OS error text) the
/// previous file is unchanged.
[[nodiscard]] Result<void> store_config(const shell::AppHandle& app, const AppConfig& config);

}  // namespace quorvel
