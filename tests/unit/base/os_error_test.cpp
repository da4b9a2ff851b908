#include "base/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

TEST(OsErrorText, HasTheDescriptionAndTheNumber) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

// strerror writes an unknown number's text into one shared buffer; texts
// built on several threads at once must each keep their own number.
TEST(OsErrorText, EachThreadGetsItsOwnText) {
    constexpr std::size_t threads = 8;
    constexpr int rounds = 2000;
    constexpr int first_unknown = 100000;
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([t, &wrong] {
            const int number = first_unknown + static_cast<int>(t);
            const std::string expected = os_error_text(number);
            for (int round = 0; round < rounds; ++round) {
                if (os_error_text(number) != expected) ++wrong[t];
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (std::size_t t = 0; t < threads; ++t) {
        const int number = first_unknown + static_cast<int>(t);
        EXPECT_EQ(wrong[t], 0) << t;
        EXPECT_EQ(os_error_text(number),
                  "Unknown error " + std::to_string(number) + " (os error " + std::to_string(number) + ")");
    }
}

}  // namespace
}  // namespace quorvel
