// The DNS query's answer rendering over arbitrary bytes: every record of the
// answer section rendered by its type must neither crash nor read outside
// the input, and every text it gives is valid UTF-8 for the page.
#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "services/dns/dns.hpp"

namespace {

// NUL is valid UTF-8, but GLib's check refuses it: check the text between.
bool valid_utf8(std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find('\0', at), text.size());
        if (g_utf8_validate(text.data() + at, static_cast<gssize>(end - at), nullptr) == 0) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = quorvel::dns_query::answer_text(std::span<const std::uint8_t>(data, size));
    if (!answer) return 0;
    for (const auto& record : answer->records) {
        if (!valid_utf8(record)) std::abort();
    }
    return 0;
}
