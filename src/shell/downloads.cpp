#include "shell/downloads.hpp"

#include <string>

namespace quorvel::shell {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    // Both separators: a name made on another system may use either.
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string cleaned;
    for (const char c : suggested) {
        if (!is_control(static_cast<unsigned char>(c))) cleaned.push_back(c);
    }
    const auto trimmed = trim_blanks(cleaned);
    if (trimmed.empty()) return std::string(fallback_download_name);
    return std::string(trimmed);
}

std::optional<std::filesystem::path> download_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::string name = safe_download_name(suggested);
    const auto first = folder / name;
    if (!exists(first)) return first;
    // "quorvel-scan.csv" becomes "quorvel-scan (2).csv"; a name without an
    // extension takes the number at its end.
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (std::size_t n = 2; n <= max_download_suffix; ++n) {
        std::string numbered = stem;
        numbered += " (" + std::to_string(n) + ")";
        numbered += extension;
        auto candidate = folder / numbered;
        if (!exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path download_folder(std::string_view xdg_download_dir, const std::filesystem::path& home) {
    if (!xdg_download_dir.empty()) return {xdg_download_dir};
    return home / "Downloads";
}

Json export_saved_payload(const std::filesystem::path& destination) {
    Json payload = Json::object();
    payload["fileName"] = destination.filename().string();
    payload["folder"] = destination.parent_path().string();
    payload["path"] = destination.string();
    return payload;
}

Json export_failed_payload(std::string_view suggested, std::string_view message) {
    Json payload = Json::object();
    payload["fileName"] = safe_download_name(suggested);
    payload["message"] = std::string(message);
    return payload;
}

}  // namespace quorvel::shell
