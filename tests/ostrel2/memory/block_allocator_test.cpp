/*
 * Checks classes that take their objects from per-class pools of fixed-size slots by inheriting
 * from an allocator template. The small types below differ in size and alignment, so that each one
 * puts pressure on another part of the slot layout. A pool belongs to its class and outlives a
 * single test, so blocks added by one test are still there in the next. The exact block counts
 * expected for Node therefore need a pool that nobody has drawn from before. The remaining tests
 * cover slot alignment, placement new and a derived class too large for its base's slots.
 */
#include "ostrel2/memory/corBlockAllocator.h"
#include "ostrel2/memory/utlBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace
{

// 500 slots per block with 16-byte alignment requested. The single int is far smaller than a slot,
// so the distance between objects comes from the allocator and not from the type.
struct Node : public utlBlockAllocator<Node, 500, 16> {
    int value = 0;
};

// A class holding pointers asked for 4-byte alignment, the way audio objects
// and preload contexts ask: slots must still suit its pointers.
struct PointerHolder : public corBlockAllocator<PointerHolder, 100, 4> {
    // Two 8-byte pointers and an int make 20 bytes, padded to 24. That suits an alignment of 8,
    // while rounding to 16 would give 32, so the stride shows which alignment was really used.
    void* a = nullptr;
    void* b = nullptr;
    int c = 0; // sizeof 24, not a multiple of 16
};

// The type demands more alignment than the 16 it requests, so the larger of the two has to win.
// Its 24 bytes of data are padded to 32.
struct alignas(32) Wide : public utlBlockAllocator<Wide, 8, 16> {
    double v[3];
};

// One byte with alignment 1: smaller than a pointer, so both slot size and alignment must be
// raised.
struct Tiny : public utlBlockAllocator<Tiny, 4, 1> {
    char c;
};

// Inherits Node's operator new but is over 100 bytes long and cannot fit one of its slots.
struct Derived : public Node {
    char extra[100];
};

template <class T>
bool SameBlock(const T* a, const T* b, size_t blockBytes)
{
    // Subtracted as integers, because subtracting pointers into different allocations is undefined
    // in C++. A distance of a whole block or more proves the blocks differ.
    auto d = reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b);
    return d > -static_cast<intptr_t>(blockBytes) && d < static_cast<intptr_t>(blockBytes);
}

} // namespace

TEST(BlockAllocator, BlockOfNSlotsServesNMinusOneObjects)
{
    std::vector<Node*> nodes;
    // 499 objects are the most a 500-slot block serves, so they must all fit into the first one.
    for (int i = 0; i < 499; ++i)
        nodes.push_back(new Node);
    EXPECT_EQ(Node::GetPool().BlockCount(), 1);
    // Slots of the first block lie in address order at the stride.
    EXPECT_EQ(reinterpret_cast<char*>(nodes[1]) - reinterpret_cast<char*>(nodes[0]),
              static_cast<ptrdiff_t>(Node::SlotStride()));

    // One object more has to open a second block, and the one after it must follow at the normal
    // stride in that same block.
    Node* fiveHundredth = new Node;
    EXPECT_EQ(Node::GetPool().BlockCount(), 2);
    EXPECT_FALSE(SameBlock(fiveHundredth, nodes[0], 500 * Node::SlotStride()));
    Node* next = new Node;
    EXPECT_EQ(reinterpret_cast<char*>(next) - reinterpret_cast<char*>(fiveHundredth),
              static_cast<ptrdiff_t>(Node::SlotStride()));

    // A released slot is the next one handed out.
    Node* victim = nodes[200];
    delete victim;
    Node* reused = new Node;
    // The address of the deleted object is only compared, never followed. Reuse without delay
    // means a release and a new allocation do not grow the pool.
    EXPECT_EQ(reused, victim);
    nodes[200] = reused;

    // Had a slot been handed out twice, the set would hold fewer entries than the vector.
    std::set<Node*> distinct(nodes.begin(), nodes.end());
    EXPECT_EQ(distinct.size(), nodes.size());
    for (Node* n : nodes)
        delete n;
    delete fiveHundredth;
    delete next;
    // Blocks are kept for reuse even when every slot in them is free again.
    EXPECT_EQ(Node::GetPool().BlockCount(), 2);
}

TEST(BlockAllocator, SlotsSuitThePointersTheyHold)
{
    struct Expect {
        size_t alignment, stride, actualAlign;
    } cases[] = {
        {PointerHolder::SlotAlignment(), PointerHolder::SlotStride(), alignof(PointerHolder)},
        {Wide::SlotAlignment(), Wide::SlotStride(), alignof(Wide)},
        {Tiny::SlotAlignment(), Tiny::SlotStride(), alignof(Tiny)},
    };
    for (const Expect& e : cases) {
        EXPECT_GE(e.alignment, e.actualAlign);
        EXPECT_GE(e.alignment, alignof(void*));
        // With a stride that is no multiple of the alignment, only the first slot of a block would
        // be certain to be aligned.
        EXPECT_EQ(e.stride % e.alignment, 0u);
    }
    // The 4 bytes asked for are raised to the 8 a pointer needs; the stride then stays at 24.
    EXPECT_EQ(PointerHolder::SlotAlignment(), 8u);
    EXPECT_EQ(PointerHolder::SlotStride(), 24u);
    EXPECT_EQ(Wide::SlotAlignment(), 32u);
    EXPECT_EQ(Wide::SlotStride(), 32u);
    EXPECT_EQ(Tiny::SlotStride(), sizeof(void*)); // a slot always holds its link

    std::vector<PointerHolder*> holders;
    // 250 objects need more than one block of 100 slots, so later blocks are checked for alignment
    // as well.
    for (int i = 0; i < 250; ++i) {
        auto* h = new PointerHolder;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(h) % alignof(PointerHolder), 0u);
        // Fills every field of every object. If slots overlapped or a link were written into a
        // live slot, reading the values back below would show it.
        h->a = h;
        h->b = &holders;
        h->c = i;
        holders.push_back(h);
    }
    for (int i = 0; i < 250; ++i) {
        EXPECT_EQ(holders[i]->a, holders[i]);
        EXPECT_EQ(holders[i]->c, i);
    }
    for (auto* h : holders)
        delete h;

    std::vector<Wide*> wides;
    // With 8 slots per block, 20 objects spread over several blocks, each of which must start on a
    // 32-byte boundary.
    for (int i = 0; i < 20; ++i) {
        wides.push_back(new Wide);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(wides.back()) % 32, 0u);
    }
    for (auto* w : wides)
        delete w;

    std::vector<Tiny*> tinies;
    for (int i = 0; i < 10; ++i)
        tinies.push_back(new Tiny);
    for (auto* t : tinies)
        delete t;
}

TEST(BlockAllocator, LargerDerivedClassUsesTheGeneralHeapAndPlacementStillWorks)
{
    // The stack buffer needs Node's alignment. An operator new declared in a class hides the
    // global placement form, so the allocator has to provide its own for this to compile.
    alignas(Node) unsigned char buffer[sizeof(Node)];
    Node* placed = new (buffer) Node;
    placed->value = 3;
    EXPECT_EQ(static_cast<void*>(placed), buffer);
    // Placement new allocated nothing, so the object is ended by its destructor and must not be
    // deleted.
    placed->~Node();

    // Taken as a starting value, since Node's pool may already hold blocks from other tests.
    int before = Node::GetPool().BlockCount();
    auto* d = new Derived;
    // Writes the last byte, which lies far beyond the end of a Node slot.
    d->extra[99] = 'x';
    d->value = 5;
    EXPECT_EQ(Node::GetPool().BlockCount(), before);
    // Deleted as the type it was created as. The memory never belonged to the pool and must not
    // end up on its list of free slots.
    delete d;
}
