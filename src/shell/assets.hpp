// The front end's files, carried inside the executable.
//
// At build time every file of the built front end is compressed with Brotli
// into a generated table (tools/asset_pack.cpp). The web view's custom scheme
// asks serve_asset for each path: it decompresses the one entry on the spot.
// Nothing is read from the file system at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

struct EmbeddedAsset {
    std::string_view path;                   // URL path, "/index.html"
    std::span<const std::uint8_t> brotli;   // the file's bytes, Brotli-compressed
};

struct AssetTable {
    std::span<const EmbeddedAsset> entries;  // sorted by path
    // The content-security policy sent with every page, with the hashes of the
    // page's inline scripts computed at build time.
    std::string_view content_security_policy;
};

struct AssetResponse {
    int status = 0;        // 200, 404, or 500 for an entry that does not decompress
    std::string mime;      // "text/html", "text/javascript", ...
    std::string body;      // decompressed bytes
};

/// MIME type by file extension; "application/octet-stream" when unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

/// Serves one request path (no query or fragment). An exact entry wins; a path
/// whose last segment has no extension falls back to "/index.html" so that
/// client-side routes load the page; anything else is 404. An entry that does
/// not decompress answers 500 with an empty body.
[[nodiscard]] AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace quorvel::shell
