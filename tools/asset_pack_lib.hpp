// The pure half of asset_pack: gathering the built front end, the page's
// content-security policy, and the generated C++ table.
//
// The built page (index.html) boots the router from an inline <script>. The
// policy sent with every page allows scripts from our own origin only, so each
// inline script the page carries is allowed by its SHA-256 hash, computed here
// over the exact text between its tags, as the web view computes it.
//
// Finding those scripts is a small scan, not an HTML parser: it understands
// tags, quoted attribute values and comments, which is all our own build
// writes. Text that merely looks like a tag inside an attribute value or a
// comment is not mistaken for one.
//
// Identical files (the favicon is also the app icon) are compressed once and
// share one byte array in the generated table.
#pragma once

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace quorvel::tools {

// The strongest Brotli setting: the table is packed once per build and
// unpacked per request, so build time is the cheap side.
constexpr int brotli_quality = BROTLI_MAX_QUALITY;
constexpr int brotli_window_bits = BROTLI_DEFAULT_WINDOW;
// Bytes per line in the generated arrays: short lines keep the file readable
// in a diff without making it longer than it needs to be.
constexpr std::size_t bytes_per_line = 20;
constexpr std::size_t window_icon_size = 32;
constexpr std::size_t window_icon_bytes = window_icon_size * window_icon_size * 4;

/// One file of the built front end.
struct SourceFile {
    std::string path;      // URL path: "/" + path relative to the build dir, '/' separators
    std::string contents;  // raw bytes
};

/// The packed table: distinct compressed contents and the entries naming them.
struct PackedTable {
    struct Entry {
        std::string path;
        std::size_t blob = 0;  // index into blobs
    };
    std::vector<std::vector<std::uint8_t>> blobs;
    std::vector<Entry> entries;        // sorted by path, byte order
    std::size_t raw_bytes = 0;         // every entry counted
    std::size_t compressed_bytes = 0;  // every distinct blob counted once
};

namespace detail {

inline char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

inline std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (starts_with_nocase(text, at, needle)) return at;
    }
    return std::string_view::npos;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/// Reads the attributes of a start tag from just after its name. Returns the
/// position after the closing '>' (or the end of the text) and whether a src
/// attribute was present.
inline std::pair<std::size_t, bool> scan_attributes(std::string_view html, std::size_t at) {
    bool has_src = false;
    while (at < html.size()) {
        while (at < html.size() && (is_space(html[at]) || html[at] == '/')) ++at;
        if (at >= html.size()) break;
        if (html[at] == '>') return {at + 1, has_src};
        const std::size_t name_start = at;
        while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' && html[at] != '/') ++at;
        std::string name;
        for (std::size_t i = name_start; i < at; ++i) name += lower(html[i]);
        if (name == "src") has_src = true;
        while (at < html.size() && is_space(html[at])) ++at;
        if (at >= html.size() || html[at] != '=') continue;
        ++at;
        while (at < html.size() && is_space(html[at])) ++at;
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
            const std::size_t close = html.find(html[at], at + 1);
            at = close == std::string_view::npos ? html.size() : close + 1;
        } else {
            while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
        }
    }
    return {html.size(), has_src};
}

inline std::string escape_cpp_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f || c == '?') {
            // Three-digit octal escapes end after three digits, so a following
            // digit cannot extend them (as it would a \x escape); '?' too, so
            // no trigraph can form.
            constexpr std::string_view digits = "01234567";
            out += '\\';
            out += digits[(byte >> 6U) & 7U];
            out += digits[(byte >> 3U) & 7U];
            out += digits[byte & 7U];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

inline void emit_bytes(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
    constexpr std::string_view hex = "0123456789abcdef";
    out += "static const std::uint8_t ";
    out += name;
    out += "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % bytes_per_line == 0) out += "\n    ";
        out += "0x";
        out += hex[bytes[i] >> 4U];
        out += hex[bytes[i] & 0xfU];
        out += ',';
    }
    out += "\n};\n";
}

}  // namespace detail

/// The bodies of the inline scripts of a page, in document order: every
/// <script> element without a src attribute, its text exactly as written.
[[nodiscard]] inline std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> bodies;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at, 4) == "<!--") {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) break;
            at = end + 3;
            continue;
        }
        constexpr std::string_view open = "<script";
        const std::size_t after_name = at + open.size();
        const bool is_script = detail::starts_with_nocase(html, at, open) &&
                               (after_name == html.size() || detail::is_space(html[after_name]) ||
                                html[after_name] == '>' || html[after_name] == '/');
        if (!is_script) {
            ++at;
            continue;
        }
        const auto [body_start, has_src] = detail::scan_attributes(html, after_name);
        std::size_t body_end = detail::find_nocase(html, body_start, "</script");
        if (body_end == std::string_view::npos) body_end = html.size();  // the rest of the page is script
        if (!has_src) bodies.emplace_back(html.substr(body_start, body_end - body_start));
        at = body_end;
    }
    return bodies;
}

/// The policy source that allows one inline script: 'sha256-<base64>'.
[[nodiscard]] inline std::string script_hash_source(std::string_view body) {
    if (sodium_init() < 0) std::abort();  // cannot happen on a working libsodium; nothing to recover
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(body.data()), body.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> base64{};
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64.data()) + "'";
}

/// The policy sent with every page: our own origin only, plus the page's
/// inline scripts by hash. Inline styles stay allowed: the components set
/// style attributes at run time, which hashes cannot cover.
[[nodiscard]] inline std::string content_security_policy(std::span<const std::string> inline_script_bodies) {
    std::string script_src = "script-src 'self'";
    std::vector<std::string> seen;
    for (const auto& body : inline_script_bodies) {
        auto source = script_hash_source(body);
        if (std::find(seen.begin(), seen.end(), source) != seen.end()) continue;
        script_src += ' ' + source;
        seen.push_back(std::move(source));
    }
    return "default-src 'self'; " + script_src +
           "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
           "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

/// Whether Brotli should tune for text (markup, code, styles, data).
[[nodiscard]] inline bool is_text_path(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = path.substr(dot + 1);
    constexpr std::array<std::string_view, 9> text_extensions = {"html", "js",  "mjs", "css", "json",
                                                                 "svg",  "txt", "map", "xml"};
    return std::find(text_extensions.begin(), text_extensions.end(), ext) != text_extensions.end();
}

/// Brotli at the strongest setting. Fails only if the encoder does.
[[nodiscard]] inline Result<std::vector<std::uint8_t>> brotli_compress(std::string_view contents, bool text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(contents.size());
    if (size == 0) return make_error("file too large to compress");
    std::vector<std::uint8_t> out(size);
    const bool ok =
        BrotliEncoderCompress(brotli_quality, brotli_window_bits, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                              contents.size(), reinterpret_cast<const std::uint8_t*>(contents.data()), &size,
                              out.data()) == BROTLI_TRUE;
    if (!ok) return make_error("Brotli compression failed");
    out.resize(size);
    return out;
}

/// Sorts the files by path and compresses each distinct content once.
[[nodiscard]] inline Result<PackedTable> pack_files(std::vector<SourceFile> files) {
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    PackedTable table;
    std::map<std::string_view, std::size_t> blob_of_contents;
    for (const auto& file : files) {
        table.raw_bytes += file.contents.size();
        auto found = blob_of_contents.find(file.contents);
        if (found == blob_of_contents.end()) {
            auto compressed = brotli_compress(file.contents, is_text_path(file.path));
            if (!compressed) return make_error(file.path + ": " + compressed.error());
            table.compressed_bytes += compressed->size();
            table.blobs.push_back(std::move(*compressed));
            found = blob_of_contents.emplace(file.contents, table.blobs.size() - 1).first;
        }
        table.entries.push_back({file.path, found->second});
    }
    return table;
}

/// Every regular file under `root`, with its URL path, sorted by path.
[[nodiscard]] inline Result<std::vector<SourceFile>> collect_files(const std::filesystem::path& root) {
    using Walk = std::filesystem::recursive_directory_iterator;
    std::error_code error;
    std::vector<SourceFile> files;
    for (Walk walk(root, error); !error && walk != Walk(); walk.increment(error)) {
        if (!walk->is_regular_file()) continue;
        std::ifstream in(walk->path(), std::ios::binary);
        if (!in.is_open()) return make_error(walk->path().string() + ": cannot open");
        std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return make_error(walk->path().string() + ": cannot read");
        files.push_back({"/" + walk->path().lexically_relative(root).generic_string(), std::move(contents)});
    }
    if (error) return make_error(root.string() + ": " + error.message());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

/// The generated translation unit: the table behind embedded_assets() and the
/// pixels behind default_window_icon_rgba(). `window_icon` must hold
/// window_icon_bytes; the generated code checks it again when compiled.
[[nodiscard]] inline std::string emit_cpp(const PackedTable& table, std::string_view policy,
                                          std::span<const std::uint8_t> window_icon) {
    std::string out;
    out += "// Generated by tools/asset_pack from the built front end. Do not edit.\n";
    out += "#include <cstdint>\n#include <span>\n\n#include \"shell/embedded_assets.hpp\"\n\n";
    for (std::size_t i = 0; i < table.blobs.size(); ++i) {
        detail::emit_bytes(out, "blob_" + std::to_string(i), table.blobs[i]);
    }
    detail::emit_bytes(out, "window_icon", window_icon);
    out += "static_assert(sizeof window_icon == " + std::to_string(window_icon_bytes) +
           ", \"the window icon is 32 x 32 RGBA\");\n\n";
    if (table.entries.empty()) {
        // C++ has no empty arrays.
        out += "static constexpr std::span<const quorvel::shell::EmbeddedAsset> entries{};\n\n";
    } else {
        out += "static constexpr quorvel::shell::EmbeddedAsset entries[] = {\n";
        for (const auto& entry : table.entries) {
            out += "    {" + detail::escape_cpp_string(entry.path) + ", std::span<const std::uint8_t>(blob_" +
                   std::to_string(entry.blob) + ")},\n";
        }
        out += "};\n\n";
    }
    out += "namespace quorvel::shell {\n\n";
    out += "const AssetTable& embedded_assets() {\n";
    out += "    static constexpr AssetTable table{std::span<const EmbeddedAsset>(entries),\n        " +
           detail::escape_cpp_string(policy) + "};\n";
    out += "    return table;\n}\n\n";
    out += "std::span<const std::uint8_t> default_window_icon_rgba() { return window_icon; }\n\n";
    out += "}  // namespace quorvel::shell\n";
    return out;
}

}  // namespace quorvel::tools
