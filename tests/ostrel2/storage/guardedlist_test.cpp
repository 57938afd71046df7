/*
 * Exercises stoSafeList, a locked list that is added to at the back and popped from the front,
 * first on one thread and then with several at once. The single-thread cases fix order, removal,
 * visiting and TakeIf, mostly by filling a list and draining it into a vector to compare. The
 * threaded cases give each value a number of its own, join the threads, and then count how often
 * each number turned up, so a lost or doubled value shows as a count other than one.
 */
#include "ostrel2/storage/stoSafeList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace
{

// The equality operator is there for EXPECT_EQ, which compares whole records.
struct VoiceRecord {
    uint32_t a;
    uint32_t b;
    bool operator==(const VoiceRecord& other) const { return a == other.a && b == other.b; }
};

// Pops until PopFront answers false and returns the values in list order. The list is empty
// afterwards, so contents can be checked this way only once.
template <class T>
std::vector<T> Drain(stoSafeList<T>& list)
{
    std::vector<T> out;
    T value{};
    while (list.PopFront(value))
        out.push_back(value);
    return out;
}

// Visitor that copies each value it is shown and asks to stop once it has seen stopAt of them.
template <class T>
class Collect : public stoSafeList<T>::EnumerateFunc {
public:
    explicit Collect(int stopAt) : m_stopAt(stopAt) {}
    bool operator()(T* value) override
    {
        seen.push_back(*value);
        // The value is stored before the test, so a stopAt of 2 answers false on the second value
        // and still keeps it. Zero can't match, because the size is at least 1 here.
        return int(seen.size()) != m_stopAt;
    }
    std::vector<T> seen;

private:
    int m_stopAt;
};

TEST(stoSafeListTest, KeepsInsertionOrderAndRemovesFirstOccurrenceOnly)
{
    stoSafeList<int> list;
    for (int v : {3, 1, 4, 1, 5})
        list.Add(v);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_TRUE(list.Contains(4));
    EXPECT_FALSE(list.Contains(9));

    EXPECT_TRUE(list.Remove(1));
    EXPECT_FALSE(list.Remove(9));
    // The second 1 is still there: Remove took out the one at the front of 3, 1, 4, 1, 5 and left
    // 3, 4, 1, 5.
    EXPECT_TRUE(list.Contains(1));
    EXPECT_EQ(Drain(list), (std::vector<int>{3, 4, 1, 5}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(stoSafeListTest, PopFrontOnEmptyLeavesOutUntouched)
{
    stoSafeList<VoiceRecord> list;
    VoiceRecord out{7, 8};
    EXPECT_FALSE(list.PopFront(out));
    EXPECT_EQ(out, (VoiceRecord{7, 8}));

    list.Add({1, 2});
    ASSERT_TRUE(list.PopFront(out));
    EXPECT_EQ(out, (VoiceRecord{1, 2}));
    EXPECT_FALSE(list.PopFront(out));
    // After a failed pop the variable still holds the last value popped, so callers have to go by
    // the return value.
    EXPECT_EQ(out, (VoiceRecord{1, 2}));
}

TEST(stoSafeListTest, EnumerateStopsAfterFirstFalse)
{
    struct Case {
        int stopAt;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {1, {10}},
        {2, {10, 20}},
        {0, {10, 20, 30}},   // never answers false
    };
    stoSafeList<int> list;
    for (int v : {10, 20, 30})
        list.Add(v);
    for (const Case& c : cases) {
        Collect<int> visitor(c.stopAt);
        list.Enumerate(&visitor);
        EXPECT_EQ(visitor.seen, c.expected) << c.stopAt;
    }
    // A null visitor is accepted and changes nothing.
    list.Enumerate(nullptr);
    EXPECT_EQ(list.Count(), 3);
}

// The lock is recursive: a visitor may query the list it walks.
TEST(stoSafeListTest, VisitorMayQueryTheSameList)
{
    stoSafeList<int> list;
    list.Add(1);
    list.Add(2);
    struct Query : stoSafeList<int>::EnumerateFunc {
        stoSafeList<int>* list;
        int found = 0;
        bool operator()(int* value) override
        {
            found += list->Contains(*value) ? 1 : 0;
            // Going on depends on the count being right during the walk, so found reaches 2 only
            // if both calls work from inside the visitor.
            return list->Count() == 2;
        }
    } query;
    query.list = &list;
    list.Enumerate(&query);
    EXPECT_EQ(query.found, 2);
}

TEST(stoSafeListTest, ProducersAndConsumersLoseNothing)
{
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    stoSafeList<uint32_t> list;
    // One counter for each value. Producer p adds p * 2000 + i, so producer 3 adds 6005 at i = 5,
    // and the ranges of the four producers do not overlap.
    std::vector<int> seen(kProducers * kPerProducer, 0);
    // Each consumer writes to a vector of its own, so these need no lock.
    std::vector<std::vector<uint32_t>> taken(2);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&list, p] {
            for (int i = 0; i < kPerProducer; ++i)
                list.Add(uint32_t(p * kPerProducer + i));
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&list, &taken, c] {
            uint32_t value;
            // A fixed number of tries lets a consumer finish even when the list is empty for a
            // while. Values it did not get are drained after the join.
            for (int i = 0; i < kProducers * kPerProducer; ++i) {
                if (list.PopFront(value))
                    taken[c].push_back(value);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const auto& part : taken) {
        for (uint32_t v : part)
            ++seen[v];
    }
    for (uint32_t v : Drain(list))
        ++seen[v];
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], 1) << i;
}

TEST(stoSafeListTest, TakeIfMovesOneKindOutAndKeepsTheRestInOrder)
{
    using Item = std::pair<int, int>;   // {kind, sequence}
    struct Row {
        const char* name;
        std::vector<Item> items;
        int kind;
        std::vector<Item> taken;
        std::vector<Item> kept;
    };
    const std::vector<Row> rows = {
        {"mixed", {{1, 0}, {4, 1}, {2, 2}, {4, 3}, {3, 4}}, 4, {{4, 1}, {4, 3}}, {{1, 0}, {2, 2}, {3, 4}}},
        {"none of the kind", {{1, 0}, {2, 1}}, 4, {}, {{1, 0}, {2, 1}}},
        {"all of the kind", {{4, 0}, {4, 1}}, 4, {{4, 0}, {4, 1}}, {}},
        {"empty", {}, 4, {}, {}},
        {"first and last", {{4, 0}, {1, 1}, {1, 2}, {4, 3}}, 4, {{4, 0}, {4, 3}}, {{1, 1}, {1, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stoSafeList<Item> list;
        for (const Item& item : row.items)
            list.Add(item);
        // The value already present has to stay in front of those TakeIf adds.
        std::vector<Item> taken = {{9, 9}};   // appended to, not replaced
        EXPECT_EQ(list.TakeIf([&](const Item& i) { return i.first == row.kind; }, taken), int(row.taken.size()));
        std::vector<Item> expected = {{9, 9}};
        expected.insert(expected.end(), row.taken.begin(), row.taken.end());
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(Drain(list), row.kept);
    }
}

// A consumer pops while the kind is taken out again and again: the values it
// pops, and those left, must come in the order they were added, and none of
// the kind taken may be lost or seen twice.
TEST(stoSafeListTest, TakeIfNeverReordersWhatAnotherThreadPops)
{
    using Item = std::pair<int, int>;
    constexpr int kCount = 20000;
    stoSafeList<Item> list;
    std::atomic<bool> added{false};
    std::vector<Item> popped;
    std::thread producer([&] {
        // Every third value, starting with 0, is of kind 4 and the others are of kind 1, while i
        // rises by one to serve as the sequence number.
        for (int i = 0; i < kCount; ++i)
            list.Add({i % 3 == 0 ? 4 : 1, i});
        added = true;
    });
    std::thread consumer([&] {
        Item item;
        // The flag is set after the last Add, so once it is seen, an empty list means there is
        // nothing more to come.
        while (!added || list.Count() > 0) {
            if (list.PopFront(item))
                popped.push_back(item);
        }
    });
    std::vector<Item> taken;
    while (!added)
        list.TakeIf([](const Item& i) { return i.first == 4; }, taken);
    // Both threads are joined before popped is read, as the consumer writes to it without a lock.
    producer.join();
    consumer.join();
    list.TakeIf([](const Item& i) { return i.first == 4; }, taken);
    std::vector<int> seen(kCount, 0);
    int last = -1;
    for (const Item& item : popped) {
        ++seen[size_t(item.second)];
        // Popped numbers may have gaps where TakeIf took a value out, but they have to keep
        // rising.
        ASSERT_GT(item.second, last) << "popped out of order";
        last = item.second;
    }
    last = -1;
    for (const Item& item : taken) {
        ++seen[size_t(item.second)];
        ASSERT_EQ(item.first, 4);
        ASSERT_GT(item.second, last) << "taken out of order";
        last = item.second;
    }
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(seen[size_t(i)], 1) << i;
}

} // namespace
