#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "shell/assets.hpp"

namespace quorvel::shell {
namespace {

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the encoder reads raw bytes
    const auto* input = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    input, &size, out.data()),
              BROTLI_TRUE);
    out.resize(size);
    return out;
}

// A large, poorly compressible file, so the decoder must grow its buffer
// several times.
std::string big_file() {
    std::string text;
    std::uint32_t state = 12345;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245U + 12345U;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

class ShellAssetTable : public ::testing::Test {
protected:
    ShellAssetTable() {
        // Sorted by path, as the generator writes them; the blobs are complete
        // before the entries point into them.
        m_blobs = {
            compress(m_big),
            compress("export const start = 1;"),
            {0x1b, 0xff, 0x00, 0x13},  // not a Brotli stream
            compress("<!doctype html><title>Quorvel</title>"),
            compress("export {};"),
        };
        const std::string_view paths[] = {"/_app/big.js", "/_app/immutable/entry/start.js", "/broken.css",
                                          "/index.html", "/module.mjs"};
        for (std::size_t i = 0; i < m_blobs.size(); ++i) m_entries.push_back(EmbeddedAsset{paths[i], m_blobs[i]});
        m_table.entries = m_entries;
    }

    std::string m_big = big_file();
    std::vector<std::vector<std::uint8_t>> m_blobs;
    std::vector<EmbeddedAsset> m_entries;
    AssetTable m_table;
};

TEST(ShellMimeType, ByExtension) {
    struct Row {
        std::string_view path;
        std::string_view mime;
    };
    const Row rows[] = {
        {"/index.html", "text/html"},
        {"/_app/immutable/entry/app.DlxU7Ahs.js", "text/javascript"},  // a module: refused as anything else
        {"/worker.mjs", "text/javascript"},
        {"/_app/immutable/assets/0.CAb3VsK1.css", "text/css"},
        {"/_app/version.json", "application/json"},
        {"/favicon.svg", "image/svg+xml"},
        {"/favicon-32.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/a.webp", "image/webp"},
        {"/f.woff2", "font/woff2"},
        {"/f.woff", "font/woff"},
        {"/robots.txt", "text/plain"},
        {"/m.wasm", "application/wasm"},
        {"/app.js.map", "application/json"},
        {"/LOGO.PNG", "image/png"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},  // the dot is in a folder, not the name
    };
    for (const auto& row : rows) EXPECT_EQ(mime_type_for(row.path), row.mime) << row.path;
}

TEST_F(ShellAssetTable, ServesAnExactPathDecompressed) {
    const auto response = serve_asset(m_table, "/_app/immutable/entry/start.js");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, "text/javascript");
    EXPECT_EQ(response.body, "export const start = 1;");
}

TEST_F(ShellAssetTable, RootAndRoutesServeThePage) {
    for (const std::string_view path : {"", "/", "/index.html", "/scan", "/tools/dns", "/tools/"}) {
        const auto response = serve_asset(m_table, path);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.mime, "text/html") << path;
        EXPECT_EQ(response.body, "<!doctype html><title>Quorvel</title>") << path;
    }
}

TEST_F(ShellAssetTable, AMissingFileIsNotThePage) {
    // A missing script answered with HTML would fail as a confusing MIME error.
    for (const std::string_view path : {"/x.js", "/_app/immutable/entry/gone.js", "/index.htm", "/start.js"}) {
        const auto response = serve_asset(m_table, path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_TRUE(response.body.empty()) << path;
    }
}

TEST_F(ShellAssetTable, LookupIsExact) {
    EXPECT_EQ(serve_asset(m_table, "/module.mjs").status, 200);
    EXPECT_EQ(serve_asset(m_table, "/MODULE.mjs").status, 404);
    EXPECT_EQ(serve_asset(m_table, "/module.mjs/").body, serve_asset(m_table, "/").body);
}

TEST_F(ShellAssetTable, BrotliRoundTripOfALargeFile) {
    const auto response = serve_asset(m_table, "/_app/big.js");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), m_big.size());
    EXPECT_EQ(response.body, m_big);
}

TEST_F(ShellAssetTable, ACorruptEntryIsAServerError) {
    const auto response = serve_asset(m_table, "/broken.css");
    EXPECT_EQ(response.status, 500);
    EXPECT_TRUE(response.body.empty());
}

TEST(ShellAssetTableEdge, TruncatedOrTrailingBytesAreCorrupt) {
    const std::string text(5000, 'q');
    auto full = compress(text + "tail");
    auto truncated = full;
    truncated.resize(truncated.size() / 2);
    auto trailing = full;
    trailing.push_back(0x00);
    const std::vector<std::uint8_t> empty;
    for (const auto* blob : std::array<const std::vector<std::uint8_t>*, 3>{&truncated, &trailing, &empty}) {
        const EmbeddedAsset entry{"/a.txt", *blob};
        const AssetTable table{std::span<const EmbeddedAsset>(&entry, 1), {}};
        EXPECT_EQ(serve_asset(table, "/a.txt").status, 500);
    }
    const EmbeddedAsset entry{"/a.txt", full};
    const AssetTable table{std::span<const EmbeddedAsset>(&entry, 1), {}};
    EXPECT_EQ(serve_asset(table, "/a.txt").body, text + "tail");
}

TEST(ShellAssetTableEdge, AnEmptyTableServesNothing) {
    const AssetTable table;
    EXPECT_EQ(serve_asset(table, "/").status, 404);
    EXPECT_EQ(serve_asset(table, "/scan").status, 404);
}

}  // namespace
}  // namespace quorvel::shell
