/*
 * Checks how gfxSubPhaseLegacy picks an order from a phase descriptor with OrderFor and applies it
 * in place with SortEntries. The fixture fills five entries in a fixed array and puts their
 * addresses in a list; a test sorts that list and reads it back as array indices. Sorts made in
 * one test start from the order the last one left. The small piece and triage classes supply just
 * the slice address and light equivalence that the state order compares.
 */
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Pieces sort by their vertex slice; the key stands in for its address.
class Piece : public gfxPieceBase {
public:
    explicit Piece(uint32_t key) : m_key(key) {}
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override
    {
        // Key 2 gives 0x20 and key 9 gives 0x90, so key order is address order. The pointer refers
        // to no object and must not be dereferenced.
        return reinterpret_cast<const gfxVertexBufferImpl*>(uintptr_t(m_key) * 16);
    }

private:
    uint32_t m_key;
};

// Triages of one light set are equivalent.
class Triage : public gfxLightTriageBase {
public:
    explicit Triage(int set) : m_set(set) {}
    void Update() override {}
    bool IsEquivalent(const gfxLightTriageBase* other) const override
    {
        // The cast is unchecked, so every triage put in one list here has to be of this class.
        return static_cast<const Triage*>(other)->m_set == m_set;
    }

private:
    int m_set;
};

gfxPhaseDescriptor FirstPass(int sortMode, int behaviour)
{
    gfxPhaseDescriptor d;
    gfxPhasePassRecord p;
    p.sortMode = sortMode;
    p.passBehavior = behaviour;
    d.passes.push_back(p);
    d.passes.push_back(gfxPhasePassRecord{}); // later passes do not count
    return d;
}

TEST(SubPhaseOrder, FirstPassChoosesTheOrder)
{
    using O = gfxSubPhaseLegacy::Order;
    // Sort mode and behaviour decide together: PS_FASTEST alone leads to all three orders,
    // depending on the behaviour beside it.
    struct Case {
        int sort, behaviour;
        O want;
    } cases[] = {
        {gfxPS_FASTEST, gfxPB_OPAQUE, O::kStateOrder},
        {gfxPS_FASTEST, gfxPB_TRANSLUCENT, O::kDepthOrder},
        {gfxPS_BACKTOFRONT, gfxPB_ZFILL, O::kDepthOrder},
        {gfxPS_BACKTOFRONT, gfxPB_OPAQUE, O::kDepthOrder},
        {gfxPS_FASTEST, gfxPB_ZFILL, O::kSubmissionOrder},
        {gfxPS_FASTEST, gfxPB_SHADOWVOLUME, O::kSubmissionOrder},
        {gfxPS_FRONTTOBACK, gfxPB_OPAQUE, O::kSubmissionOrder},
        {gfxPS_NONE, gfxPB_TRANSLUCENT, O::kSubmissionOrder},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gfxSubPhaseLegacy::OrderFor(FirstPass(c.sort, c.behaviour)), c.want)
            << c.sort << "/" << c.behaviour;
    // With no passes there is no first pass to read, and the order falls back to submission.
    EXPECT_EQ(gfxSubPhaseLegacy::OrderFor(gfxPhaseDescriptor{}), O::kSubmissionOrder);
}

class SubPhaseSort : public ::testing::Test {
protected:
    void SetUp() override
    {
        // e0: technique B; e1..e4: technique A with lights and state keys.
        Fill(0, &techniques[1], nullptr, &pieces[0], 5.0f);
        // red and alsoRed are two objects of set 1, so entries 1 and 3 tie on lights and fall
        // through to their piece keys, 9 and 2.
        Fill(1, &techniques[0], &red, &pieces[3], 50.0f);
        Fill(2, &techniques[0], nullptr, &pieces[2], 20.0f);
        Fill(3, &techniques[0], &alsoRed, &pieces[1], 7.0f);
        Fill(4, &techniques[0], nullptr, &pieces[2], 1.0f);
        for (auto& e : entries)
            list.push_back(&e);
    }
    void Fill(int i, char* technique, gfxLightTriageBase* triage, Piece* piece, float z)
    {
        entries[i].technique = reinterpret_cast<effTechnique*>(technique);
        entries[i].lightTriage = triage;
        entries[i].piece = piece;
        entries[i].zDepth = z;
    }
    std::vector<int> Order() const
    {
        std::vector<int> out;
        for (auto* e : list)
            out.push_back(int(e - entries));
        return out;
    }
    // Only the addresses matter: element 0 lies below element 1, which puts technique A before B.
    char techniques[2] = {};
    Piece pieces[4] = {Piece(1), Piece(2), Piece(3), Piece(9)};
    Triage red{1}, alsoRed{1};
    // One array keeps addresses rising with the index, which the tie between entries 2 and 4 and
    // the subtraction in Order() both need.
    gfxDisplayListEntry entries[5];
    std::vector<gfxDisplayListEntry*> list;
};

TEST_F(SubPhaseSort, ThreeEntryOrders)
{
    // State: technique A first; within it no lights first, then the two
    // equivalent triages by state key (2 before 9); equal keys by address.
    gfxSubPhaseLegacy::SortEntries(list, FirstPass(gfxPS_FASTEST, gfxPB_OPAQUE));
    EXPECT_EQ(Order(), (std::vector<int>{2, 4, 3, 1, 0}));

    gfxSubPhaseLegacy::SortEntries(list, FirstPass(gfxPS_BACKTOFRONT, gfxPB_OPAQUE));
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3, 0, 4})); // 50, 20, 7, 5, 1

    // The list is still in depth order here, so a sort by state would be noticed.
    const std::vector<int> before = Order();
    gfxSubPhaseLegacy::SortEntries(list, FirstPass(gfxPS_FRONTTOBACK, gfxPB_OPAQUE));
    EXPECT_EQ(Order(), before);
}

TEST_F(SubPhaseSort, TriagesOfDifferentLightsSeparateRuns)
{
    // A local and a fixture member have no fixed address order, so the expected result is worked
    // out with std::less, which orders unrelated pointers too.
    Triage blue{2};
    entries[3].lightTriage = &blue; // no longer equivalent to red
    gfxSubPhaseLegacy::SortEntries(list, FirstPass(gfxPS_FASTEST, gfxPB_OPAQUE));
    // Different lights order by triage address, whatever the state keys.
    const bool redFirst = std::less<const void*>()(&red, &blue);
    EXPECT_EQ(Order(), redFirst ? (std::vector<int>{2, 4, 1, 3, 0}) : (std::vector<int>{2, 4, 3, 1, 0}));
}

} // namespace
