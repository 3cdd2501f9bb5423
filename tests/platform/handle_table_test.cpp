// The handle table the driver backends keep their open devices in.

#include "platform/ftdi/handle_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using ftdi::FT_HANDLE;
using ftdi::HandleTable;

struct Device {
    int location;
};

TEST(HandleTableTest, HandlesAreNonZeroAndNeverGivenTwice) {
    HandleTable<Device> table;
    const auto first = std::make_shared<Device>(Device{1});
    const FT_HANDLE a = table.add(first);
    const FT_HANDLE b = table.add(std::make_shared<Device>(Device{2}));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(table.find(a), first);
    EXPECT_TRUE(table.any([](const Device& d) { return d.location == 2; }));

    EXPECT_EQ(table.remove(a), first);
    EXPECT_EQ(table.find(a), nullptr);
    EXPECT_EQ(table.remove(a), nullptr) << "a closed handle is unknown";
    EXPECT_FALSE(table.any([](const Device& d) { return d.location == 1; }));
    const FT_HANDLE c = table.add(std::make_shared<Device>(Device{1}));
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.size(), 2u);
}

TEST(HandleTableTest, ThreadsOpeningAndClosingAtOnceGetDistinctHandles) {
    HandleTable<Device> table;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<FT_HANDLE>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&table, &mine = seen[static_cast<std::size_t>(t)], t] {
            for (int i = 0; i < kEach; ++i) {
                const FT_HANDLE h = table.add(std::make_shared<Device>(Device{t}));
                mine.push_back(h);
                if (table.find(h)->location != t || !table.remove(h)) mine.push_back(0);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<FT_HANDLE> all;
    for (const auto& handles : seen) all.insert(handles.begin(), handles.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
