// The DNS walker over arbitrary bytes: walking, the first answer's text and
// every record's text must neither crash nor read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "services/network/dns_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    static_cast<void>(quorvel::dns::first_answer_text(bytes));
    if (auto message = quorvel::dns::parse_message(bytes)) {
        for (const auto& record : message->records) static_cast<void>(quorvel::dns::record_data_text(bytes, record));
    }
    return 0;
}
