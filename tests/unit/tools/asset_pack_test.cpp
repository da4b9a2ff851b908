#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../../tools/asset_pack_lib.hpp"

namespace quorvel::tools {
namespace {

struct ScriptCase {
    const char* name;
    std::string html;
    std::vector<std::string> bodies;
};

TEST(AssetPack, FindsExactlyTheInlineScripts) {
    const std::vector<ScriptCase> cases = {
        {"plain", "<p>x</p><script>a()</script>", {"a()"}},
        {"attributes", "<script type=\"module\" nonce=n1>b()</script>", {"b()"}},
        {"src is skipped", "<script src=\"/x.js\"></script><script>c()</script>", {"c()"}},
        {"uppercase tag and src", "<SCRIPT TYPE=module SRC='/y.js'></SCRIPT>", {}},
        {"uppercase inline", "<SCRIPT>d()</SCRIPT>", {"d()"}},
        {"several, in order", "<script>one</script><div></div><script defer>two</script>", {"one", "two"}},
        // A '>' inside a quoted value does not end the tag.
        {"quoted angle bracket", "<script data-x=\"a>b\">e()</script>", {"e()"}},
        // Only the attribute named src counts, not one that ends in it.
        {"data-src is not src", "<script data-src=\"/z.js\">f()</script>", {"f()"}},
        {"src in a value is not src", "<script title=\"src\">g()</script>", {"g()"}},
        {"another tag that starts alike", "<scripting>h()</scripting>", {}},
        {"commented out", "<!-- <script>i()</script> --><script>j()</script>", {"j()"}},
        // The hash covers the exact text, whitespace included.
        {"whitespace kept", "<script>\n\t\tk();\n\t</script>", {"\n\t\tk();\n\t"}},
        {"end tag in another case", "<script>l()</SCRIPT >", {"l()"}},
        {"empty body", "<script></script>", {""}},
        {"unterminated runs to the end", "<script>m()", {"m()"}},
        {"no scripts", "<html><head><title>t</title></head></html>", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_scripts(c.html), c.bodies) << c.name;
    }
}

TEST(AssetPack, HashesAScriptAsTheWebViewDoes) {
    // Reference values: base64 of SHA-256 over the bytes, as computed by an
    // independent tool.
    EXPECT_EQ(script_hash_source("alert('x')"), "'sha256-JPoFjrDvGjII2ZQr0zVCLdwImped9XUzr7nzeL7Ser0='");
    EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetPack, PolicyListsEachInlineScriptOnce) {
    const std::vector<std::string> bodies = {"alert('x')", "", "alert('x')"};
    EXPECT_EQ(content_security_policy(bodies),
              "default-src 'self'; script-src 'self' 'sha256-JPoFjrDvGjII2ZQr0zVCLdwImped9XUzr7nzeL7Ser0=' "
              "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; style-src 'self' 'unsafe-inline'; "
              "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
              "base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
    EXPECT_NE(content_security_policy({}).find("; script-src 'self'; "), std::string::npos);
}

// Reads the generated code back: every byte array by name, and every entry as
// (path literal as written, array name).
struct Emitted {
    std::map<std::string, std::vector<std::uint8_t>> arrays;
    std::vector<std::pair<std::string, std::string>> entries;
};

Emitted read_back(const std::string& code) {
    Emitted out;
    const std::string array_start = "static const std::uint8_t ";
    for (std::size_t at = code.find(array_start); at != std::string::npos; at = code.find(array_start, at + 1)) {
        const std::size_t name_start = at + array_start.size();
        const std::string name = code.substr(name_start, code.find('[', name_start) - name_start);
        const std::size_t end = code.find("};", name_start);
        auto& bytes = out.arrays[name];
        for (std::size_t hex = code.find("0x", name_start); hex < end; hex = code.find("0x", hex + 2)) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(code.substr(hex + 2, 2), nullptr, 16)));
        }
    }
    const std::string entry_mid = ", std::span<const std::uint8_t>(";
    for (std::size_t at = code.find(entry_mid); at != std::string::npos; at = code.find(entry_mid, at + 1)) {
        const std::size_t literal_start = code.rfind("    {", at) + 5;
        const std::size_t name_start = at + entry_mid.size();
        out.entries.emplace_back(code.substr(literal_start, at - literal_start),
                                 code.substr(name_start, code.find(')', name_start) - name_start));
    }
    return out;
}

std::string brotli_decode(const std::vector<std::uint8_t>& compressed, std::size_t expected_size) {
    std::string out(expected_size + 1, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &size,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return "<corrupt>";
    out.resize(size);
    return out;
}

TEST(AssetPack, EmitsSortedEntriesSharingOneArrayForIdenticalFiles) {
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg"><circle r="2"/></svg>)";
    const std::string page = "<!doctype html><script>start()</script>";
    std::vector<SourceFile> files = {
        {"/index.html", page},
        {"/favicon.svg", svg},
        {"/_app/immutable/chunks/a.js", std::string(3000, 'x')},
        {"/app-icon.svg", svg},
    };
    auto table = pack_files(files);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->blobs.size(), 3U);
    EXPECT_EQ(table->raw_bytes, 2 * svg.size() + page.size() + 3000);

    const std::vector<std::uint8_t> icon(window_icon_bytes, 0x7f);
    const auto code = emit_cpp(*table, "default-src 'self'", icon);
    const auto emitted = read_back(code);

    ASSERT_EQ(emitted.arrays.size(), 4U) << "three distinct contents and the icon";
    EXPECT_EQ(emitted.arrays.at("window_icon"), icon);
    const std::vector<std::pair<std::string, std::string>> order = {
        {"\"/_app/immutable/chunks/a.js\"", emitted.entries.at(0).second},
        {"\"/app-icon.svg\"", emitted.entries.at(1).second},
        {"\"/favicon.svg\"", emitted.entries.at(1).second},
        {"\"/index.html\"", emitted.entries.at(3).second},
    };
    EXPECT_EQ(emitted.entries, order) << "byte order: '_' sorts before 'a'; both icons name one array";

    for (const auto& file : files) {
        const auto entry = std::find_if(emitted.entries.begin(), emitted.entries.end(),
                                        [&](const auto& e) { return e.first == '"' + file.path + '"'; });
        ASSERT_NE(entry, emitted.entries.end()) << file.path;
        EXPECT_EQ(brotli_decode(emitted.arrays.at(entry->second), file.contents.size()), file.contents) << file.path;
    }
    EXPECT_NE(code.find("\"default-src 'self'\""), std::string::npos);
    EXPECT_NE(code.find("static_assert(sizeof window_icon == 4096"), std::string::npos);
}

TEST(AssetPack, EscapesPathsInTheGeneratedLiterals) {
    auto table = pack_files({{"/a\"b\\c?.txt", "x"},
                             {"/\xc3\xbc"
                              "1.txt",
                              "y"}});
    ASSERT_TRUE(table.ok());
    const auto code = emit_cpp(*table, "p", std::vector<std::uint8_t>(window_icon_bytes));
    // Octal escapes stop after three digits, so the '1' after the UTF-8 bytes
    // stays a character of its own.
    EXPECT_NE(code.find(R"({"/\303\2741.txt", )"), std::string::npos) << code;
    EXPECT_NE(code.find(R"({"/a\"b\\c\077.txt", )"), std::string::npos) << code;
}

TEST(AssetPack, CollectsEveryFileUnderTheRootWithItsUrlPath) {
    const auto root = std::filesystem::path(::testing::TempDir()) / "asset_pack_collect";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "_app" / "immutable");
    std::ofstream(root / "index.html") << "page";
    std::ofstream(root / "_app" / "immutable" / "m.js") << "module";
    std::ofstream(root / "b.png", std::ios::binary) << std::string("\x89PNG\0\1", 6);

    auto files = collect_files(root);
    ASSERT_TRUE(files.ok()) << files.error();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& file : *files) seen.emplace_back(file.path, file.contents);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/_app/immutable/m.js", "module"},
        {"/b.png", std::string("\x89PNG\0\1", 6)},
        {"/index.html", "page"},
    };
    EXPECT_EQ(seen, expected);
    std::filesystem::remove_all(root);

    EXPECT_FALSE(collect_files(root).ok()) << "a missing build directory is an error, not an empty table";
}

}  // namespace
}  // namespace quorvel::tools
