#include "ostrel2/storage/stoSafeList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace
{

struct VoiceRecord {
    uint32_t a;
    uint32_t b;
    bool operator==(const VoiceRecord& other) const { return a == other.a && b == other.b; }
};

template <class T>
std::vector<T> Drain(stoSafeList<T>& list)
{
    std::vector<T> out;
    T value{};
    while (list.PopFront(value))
        out.push_back(value);
    return out;
}

template <class T>
class Collect : public stoSafeList<T>::EnumerateFunc {
public:
    explicit Collect(int stopAt) : m_stopAt(stopAt) {}
    bool operator()(T* value) override
    {
        seen.push_back(*value);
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
    std::vector<int> seen(kProducers * kPerProducer, 0);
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

} // namespace
