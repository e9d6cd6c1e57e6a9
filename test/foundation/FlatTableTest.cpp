// The open-addressed map of the store's writer and of the shared payloads, against std::map as
// the model. Keys carry their own hash, so that collisions, long runs of them and runs that wrap
// past the end of the slots can be made on purpose.

#include "foundation/Detail/FlatTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>

using Zedra::Detail::FlatTable;

namespace
{

struct Key
{
    int id = 0;
    std::uint64_t home = 0;

    bool operator==(const Key& other) const { return id == other.id; }
    std::uint64_t hash() const { return home; }
};

void expectSame(const FlatTable<Key, int>& table, const std::map<int, int>& model, int ids,
                std::uint64_t (*homeOf)(int))
{
    ASSERT_EQ(table.size(), model.size());
    for (int id = 0; id < ids; ++id)
    {
        const int* found = table.find(Key{id, homeOf(id)});
        const auto expected = model.find(id);
        if (expected == model.end())
        {
            EXPECT_EQ(found, nullptr) << "id " << id;
        }
        else
        {
            ASSERT_NE(found, nullptr) << "id " << id;
            EXPECT_EQ(*found, expected->second) << "id " << id;
        }
    }
}

} // namespace

TEST(FlatTable, ErasingKeepsEveryOtherKeyFindable)
{
    struct Case
    {
        const char* name;
        std::uint64_t (*homeOf)(int);
    };
    const Case cases[] = {
        {"spread", [](int id) { return std::uint64_t(std::uint64_t(id) * 0x9e3779b97f4a7c15ull); }},
        // Every key starts at one slot: one long run, erased from anywhere in it.
        {"one home", [](int) { return std::uint64_t(5); }},
        // Runs that start near the last slots and wrap round to the first ones.
        {"wrapping", [](int id) { return std::uint64_t(1021 + id % 6); }},
        {"few homes", [](int id) { return std::uint64_t(id % 3) * 7; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FlatTable<Key, int> table(16);
        std::map<int, int> model;
        std::mt19937 random(7);
        constexpr int ids = 200;
        for (int step = 0; step < 4000; ++step)
        {
            const int id = int(random() % ids);
            const Key key{id, c.homeOf(id)};
            if (random() % 3 == 0)
            {
                EXPECT_EQ(table.erase(key), model.erase(id) == 1) << "step " << step;
            }
            else if (!table.find(key))
            {
                table.insert(key, step);
                model[id] = step;
            }
        }
        expectSame(table, model, ids, c.homeOf);
        for (int id = 0; id < ids; id += 2)
        {
            table.erase(Key{id, c.homeOf(id)});
            model.erase(id);
        }
        expectSame(table, model, ids, c.homeOf);
    }

    FlatTable<Key, int> empty;
    EXPECT_FALSE(empty.erase(Key{1, 1}));
    EXPECT_EQ(empty.size(), 0u);
}
