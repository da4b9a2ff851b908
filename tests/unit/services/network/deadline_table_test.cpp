// The table of work under way with its deadlines, on a clock of our own.
#include "services/network/deadline_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::network {
namespace {

using namespace std::chrono_literals;
using Table = DeadlineTable<std::string>;
using Clock = Table::Clock;

const Clock::time_point base{};

std::vector<std::string> take_all_expired(Table& table, Clock::time_point now) {
    std::vector<std::string> taken;
    table.take_expired(now, [&taken](Table::Id /*id*/, std::string&& name) { taken.push_back(std::move(name)); });
    return taken;
}

TEST(DeadlineTable, TakesWhatIsDueInDeadlineOrderAndEqualDeadlinesInArrivalOrder) {
    struct Entry {
        const char* name;
        Clock::duration after;
    };
    const std::vector<Entry> entries = {
        {"a", 30ms}, {"b", 10ms}, {"c", 20ms}, {"d", 10ms}, {"e", 40ms}, {"f", 0ms}, {"g", 25ms}, {"h", 10ms},
    };
    Table table;
    for (const auto& entry : entries) table.add(base + entry.after, entry.name);

    // Due at 25 ms: everything up to and including 25 ms.
    EXPECT_EQ(take_all_expired(table, base + 25ms), (std::vector<std::string>{"f", "b", "d", "h", "c", "g"}));
    EXPECT_EQ(table.size(), 2U);
    EXPECT_EQ(table.earliest(), base + 30ms);
    EXPECT_TRUE(take_all_expired(table, base + 29ms).empty());
    EXPECT_EQ(take_all_expired(table, base + 1s), (std::vector<std::string>{"a", "e"}));
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.earliest());
}

TEST(DeadlineTable, AnIdNamesItsEntryOnlyWhileItIsInTheTable) {
    Table table;
    const auto first = table.add(base + 5ms, "first");
    EXPECT_EQ(table.take(first), "first");
    EXPECT_FALSE(table.take(first));

    // The freed slot serves the next entry under an id of its own.
    const auto second = table.add(base + 5ms, "second");
    EXPECT_NE(second, first);
    EXPECT_EQ(table.find(first), nullptr);
    EXPECT_FALSE(table.take(first));
    ASSERT_NE(table.find(second), nullptr);
    EXPECT_EQ(*table.find(second), "second");
    EXPECT_EQ(table.size(), 1U);
}

TEST(DeadlineTable, TakingFromEitherEndOrTheMiddleKeepsTheRestInOrder) {
    Table table;
    std::vector<Table::Id> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(table.add(base + i * 1ms, std::to_string(i)));
    EXPECT_EQ(table.take(ids[0]), "1");  // the earliest
    EXPECT_EQ(table.take(ids[4]), "5");  // the latest
    EXPECT_EQ(table.take(ids[2]), "3");  // between
    EXPECT_EQ(table.earliest(), base + 2ms);
    // Reused slots, one before everything left and one after it.
    table.add(base + 9ms, "9");
    table.add(base, "0");
    EXPECT_EQ(take_all_expired(table, base + 1s), (std::vector<std::string>{"0", "2", "4", "9"}));
}

TEST(DeadlineTable, TakeIfTakesTheWantedEntriesAndKeepsTheOthers) {
    Table table;
    for (const auto* name : {"keep-1", "drop-1", "keep-2", "drop-2"}) table.add(base + 1ms, name);
    std::vector<std::string> dropped;
    table.take_if([](const std::string& name) { return name.starts_with("drop"); },
                  [&dropped](Table::Id /*id*/, std::string&& name) { dropped.push_back(std::move(name)); });
    EXPECT_EQ(dropped, (std::vector<std::string>{"drop-1", "drop-2"}));
    EXPECT_EQ(take_all_expired(table, base + 1s), (std::vector<std::string>{"keep-1", "keep-2"}));
}

}  // namespace
}  // namespace quorvel::network
