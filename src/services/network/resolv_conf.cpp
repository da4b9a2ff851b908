#include "services/network/resolv_conf.hpp"

#include <cstddef>
#include <filesystem>
#include <sstream>

#include "base/atomic_file.hpp"

namespace quorvel::network {

namespace {

/// Far more than any resolver configuration holds; a larger file is refused.
constexpr std::size_t max_resolv_conf_bytes = std::size_t{1} << 20;

}  // namespace

std::vector<std::vector<std::string>> resolv_conf_entries(std::string_view text, std::string_view keyword) {
    std::vector<std::vector<std::string>> entries;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        if (const auto comment = line.find_first_of("#;"); comment != std::string::npos) line.resize(comment);
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != keyword) continue;
        std::vector<std::string> entry;
        for (std::string word; words >> word;) entry.push_back(std::move(word));
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::string> read_resolv_conf(std::string_view path) {
    auto text = read_file_bytes(std::filesystem::path(path), max_resolv_conf_bytes);
    if (!text) return make_error("cannot read " + std::string(path) + ": " + text.error());
    return text;
}

}  // namespace quorvel::network
