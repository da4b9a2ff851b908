#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/paths.hpp"

namespace quorvel::shell {
namespace {

using Env = std::map<std::string, std::string>;

Result<AppPaths> resolve(const Env& env) {
    return resolve_app_paths(
        [&env](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        },
        "com.quorvel.app");
}

TEST(ShellAppPaths, FromTheEnvironment) {
    struct Row {
        const char* why;
        Env env;
        const char* config;
        const char* data;
        const char* cache;
    };
    const Row rows[] = {
        {"home defaults", {{"HOME", "/home/ana"}},
         "/home/ana/.config/com.quorvel.app", "/home/ana/.local/share/com.quorvel.app", "/home/ana/.cache/com.quorvel.app"},
        {"XDG wins over home",
         {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}, {"XDG_CACHE_HOME", "/tmp/c"}},
         "/cfg/com.quorvel.app", "/dat/com.quorvel.app", "/tmp/c/com.quorvel.app"},
        {"each variable on its own", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}},
         "/h/.config/com.quorvel.app", "/d/com.quorvel.app", "/h/.cache/com.quorvel.app"},
        // A relative XDG value is invalid and must be ignored, not joined to the working directory.
        {"relative XDG ignored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_CACHE_HOME", ""}},
         "/h/.config/com.quorvel.app", "/h/.local/share/com.quorvel.app", "/h/.cache/com.quorvel.app"},
        {"no home needed when XDG names all three",
         {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/k"}},
         "/c/com.quorvel.app", "/d/com.quorvel.app", "/k/com.quorvel.app"},
    };
    for (const auto& row : rows) {
        const auto paths = resolve(row.env);
        ASSERT_TRUE(paths.ok()) << row.why << ": " << paths.error();
        EXPECT_EQ(paths->config_dir, row.config) << row.why;
        EXPECT_EQ(paths->data_dir, row.data) << row.why;
        EXPECT_EQ(paths->cache_dir, row.cache) << row.why;
    }
}

TEST(ShellAppPaths, UnknownHome) {
    const Env rows[] = {
        {},
        {{"HOME", ""}},
        {{"HOME", "relative/home"}},
        // Two of three directories known is still no set of directories.
        {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
    };
    for (const auto& env : rows) {
        const auto paths = resolve(env);
        ASSERT_FALSE(paths.ok());
        EXPECT_EQ(paths.error(), "unknown path");
    }
}

}  // namespace
}  // namespace quorvel::shell
