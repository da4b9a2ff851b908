// asset_pack <ui build dir> <icon.rgba> <out.cpp>
//
// Build-time tool: packs the built front end and the default window icon into
// one generated C++ file (see asset_pack_lib.hpp for the table, the policy and
// the code it writes). The output is rewritten only when its text changes, so
// an unchanged front end recompiles nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asset_pack_lib.hpp"

namespace {

using quorvel::make_error;
using quorvel::Result;
using namespace quorvel::tools;

constexpr std::string_view page_path = "/index.html";

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return make_error(path.string() + ": cannot open");
    std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return make_error(path.string() + ": cannot read");
    return contents;
}

Result<void> write_if_changed(const std::filesystem::path& path, const std::string& text) {
    if (auto old = read_file(path); old && *old == text) return {};
    const auto temporary = std::filesystem::path(path.string() + ".tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return make_error(temporary.string() + ": cannot write");
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) return make_error(path.string() + ": " + error.message());
    return {};
}

Result<std::string> pack(const std::filesystem::path& build_dir, const std::filesystem::path& icon_path,
                         const std::filesystem::path& out_path) {
    auto files = collect_files(build_dir);
    if (!files) return std::move(files).take_error();
    const auto page = std::find_if(files->begin(), files->end(), [](const auto& f) { return f.path == page_path; });
    if (page == files->end()) return make_error(build_dir.string() + ": no index.html (was the front end built?)");
    const auto policy = content_security_policy(inline_scripts(page->contents));

    auto icon = read_file(icon_path);
    if (!icon) return std::move(icon).take_error();
    if (icon->size() != window_icon_bytes) {
        return make_error(icon_path.string() + ": " + std::to_string(icon->size()) + " bytes, expected " +
                          std::to_string(window_icon_bytes) + " (32 x 32 RGBA)");
    }

    const std::size_t entry_count = files->size();
    auto table = pack_files(std::move(*files));
    if (!table) return std::move(table).take_error();
    const std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(icon->data()), icon->size());
    if (auto written = write_if_changed(out_path, emit_cpp(*table, policy, pixels)); !written) {
        return std::move(written).take_error();
    }
    return "asset_pack: " + std::to_string(entry_count) + " entries (" + std::to_string(table->blobs.size()) +
           " distinct), " + std::to_string(table->raw_bytes) + " bytes raw, " +
           std::to_string(table->compressed_bytes) + " bytes compressed -> " + out_path.string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: asset_pack <ui build dir> <icon.rgba> <out.cpp>\n");
        return 2;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto summary = pack(args[0], args[1], args[2]);
    if (!summary) {
        std::fprintf(stderr, "asset_pack: %s\n", summary.error().c_str());
        return 1;
    }
    std::printf("%s\n", summary->c_str());
    return 0;
}
