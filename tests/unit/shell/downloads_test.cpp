// Where exports are saved: the page's suggested name reduced to a plain file
// name, and never over an existing file.
#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvel::shell {
namespace {

TEST(ShellDownloads, SuggestedNamesBecomePlainFileNames) {
    struct Row {
        std::string suggested;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"quorvel-scan-2026-12-27.csv", "quorvel-scan-2026-12-27.csv"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\report.json", "report.json"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"  spaced name.csv  ", "spaced name.csv"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"名前.csv", "名前.csv"},  // UTF-8 kept
    };
    for (const auto& row : rows) EXPECT_EQ(safe_download_name(row.suggested), row.expected) << row.suggested;
}

TEST(ShellDownloads, ExistingFilesAreNeverOverwritten) {
    const std::filesystem::path folder = "/home/u/Downloads";
    std::set<std::filesystem::path> present;
    const auto exists = [&present](const std::filesystem::path& p) { return present.contains(p); };

    EXPECT_EQ(download_destination(folder, "scan.csv", exists), folder / "scan.csv");
    present.insert(folder / "scan.csv");
    EXPECT_EQ(download_destination(folder, "scan.csv", exists), folder / "scan (2).csv");
    present.insert(folder / "scan (2).csv");
    EXPECT_EQ(download_destination(folder, "scan.csv", exists), folder / "scan (3).csv");

    present.insert(folder / "notes");
    EXPECT_EQ(download_destination(folder, "notes", exists), folder / "notes (2)");
    // A path in the suggestion cannot leave the folder.
    EXPECT_EQ(download_destination(folder, "../scan.csv", exists), folder / "scan (3).csv");

    const auto everything = [](const std::filesystem::path&) { return true; };
    EXPECT_EQ(download_destination(folder, "scan.csv", everything), std::nullopt);
}

TEST(ShellDownloads, FolderFromXdgOrHome) {
    EXPECT_EQ(download_folder("/data/dl", "/home/u"), std::filesystem::path("/data/dl"));
    EXPECT_EQ(download_folder("", "/home/u"), std::filesystem::path("/home/u/Downloads"));
}

// The page names the file from these: the numbered name that was really
// written, and for a failure the name as it would have been saved.
TEST(ShellDownloads, EventsNameTheFileOnDisk) {
    EXPECT_EQ(export_saved_payload("/home/u/Downloads/scan (2).csv"),
              Json::parse(R"({"fileName":"scan (2).csv","folder":"/home/u/Downloads","path":"/home/u/Downloads/scan (2).csv"})"));
    EXPECT_EQ(export_failed_payload("../../x\n.csv", "No space left on device"),
              Json::parse(R"({"fileName":"x.csv","message":"No space left on device"})"));
}

}  // namespace
}  // namespace quorvel::shell
