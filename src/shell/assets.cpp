// Serving the embedded front end.
//
// The table holds each file once, Brotli-compressed; a request decompresses
// its one entry into a buffer that grows as the decoder asks for room. The
// table is our own build output, so a decoding failure means a broken build:
// it answers 500 rather than half a file.
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <brotli/decode.h>

namespace quorvel::shell {

namespace {

constexpr std::size_t initial_output_bytes = 64UL * 1024;
// No file of the front end comes near this; a larger output means a corrupt
// or hostile entry, not a file to keep decompressing.
constexpr std::size_t max_asset_bytes = 64UL * 1024 * 1024;

constexpr std::string_view index_path = "/index.html";
constexpr std::string_view octet_stream = "application/octet-stream";

struct MimeByExtension {
    std::string_view extension;
    std::string_view mime;
};

constexpr std::array mime_types{
    MimeByExtension{"html", "text/html"},
    // Module scripts are refused under any type but a JavaScript one.
    MimeByExtension{"js", "text/javascript"},
    MimeByExtension{"mjs", "text/javascript"},
    MimeByExtension{"css", "text/css"},
    MimeByExtension{"json", "application/json"},
    MimeByExtension{"svg", "image/svg+xml"},
    MimeByExtension{"png", "image/png"},
    MimeByExtension{"ico", "image/x-icon"},
    MimeByExtension{"webp", "image/webp"},
    MimeByExtension{"woff2", "font/woff2"},
    MimeByExtension{"woff", "font/woff"},
    MimeByExtension{"txt", "text/plain"},
    MimeByExtension{"wasm", "application/wasm"},
    MimeByExtension{"map", "application/json"},
};

std::string_view last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

const EmbeddedAsset* find_entry(const AssetTable& table, std::string_view path) {
    const auto found = std::lower_bound(table.entries.begin(), table.entries.end(), path,
                                        [](const EmbeddedAsset& entry, std::string_view key) { return entry.path < key; });
    if (found == table.entries.end() || found->path != path) return nullptr;
    return &*found;
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The decompressed bytes, or nothing when the stream is corrupt, truncated,
// followed by junk or larger than max_asset_bytes.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out(initial_output_bytes, '\0');
    std::size_t written = 0;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    for (;;) {
        if (written == out.size()) {
            if (out.size() >= max_asset_bytes) return std::nullopt;
            out.resize(std::min(out.size() * 2, max_asset_bytes));
        }
        std::size_t available_out = out.size() - written;
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the decoder writes bytes into the string's buffer
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        written = out.size() - available_out;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) return std::nullopt;  // junk after the stream
                out.resize(written);
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
        return std::nullopt;
    }
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    const std::string_view name = last_segment(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return octet_stream;
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& entry : mime_types) {
        if (equals_ignoring_ascii_case(entry.extension, extension)) return entry.mime;
    }
    return octet_stream;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
    if (path.empty() || path == "/") path = index_path;
    const EmbeddedAsset* entry = find_entry(table, path);
    // A client-side route ("/scan", "/tools/dns") has no file of its own: the
    // page is served and its router takes over.
    if (entry == nullptr && last_segment(path).find('.') == std::string_view::npos) {
        path = index_path;
        entry = find_entry(table, path);
    }
    if (entry == nullptr) return AssetResponse{404, "text/plain", {}};
    auto body = decompress(entry->brotli);
    if (!body) return AssetResponse{500, "text/plain", {}};
    return AssetResponse{200, std::string(mime_type_for(path)), std::move(*body)};
}

}  // namespace quorvel::shell
