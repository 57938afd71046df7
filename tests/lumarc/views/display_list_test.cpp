/*
 * Checks how a display list routes pieces to phase groups and in what order it renders them, using
 * fake groups, mappers, pieces and light triages in place of real drawing. An effect carries a
 * phase id, the id's group index selects a mapper, and the mapper makes a group when one is first
 * needed. The fakes write to one shared log, so a test proves order by comparing strings, and
 * reference counts on the effects show when entries let go.
 */
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"

#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Shared by the fakes and not tied to a fixture object, so it must be cleared between tests. Tests
// also clear it after adding pieces when they want render lines without the "create" ones.
std::vector<std::string> g_log;

using Capture = mvtest::ReportCapture;

class Group : public gfxPhaseBase {
public:
    Group(gfxView* view, std::string name, float key) : gfxPhaseBase(view), m_name(std::move(name)), m_key(key) {}
    float GetSortKey() override { return m_key; }
    void ResetPieceList() override { entries.clear(); }
    int AddPieceInstance(gfxDisplayListEntry* e) override
    {
        entries.push_back(e);
        // An arbitrary value distinct from 0, so a test can tell that AddPiece hands back the
        // group's result and did not drop the piece.
        return 7;
    }
    int RenderPieceList() override
    {
        // Logged before the result is chosen, so a failing group still appears in the log as the
        // last one reached.
        g_log.push_back(m_name);
        return fail ? -1 : 0;
    }
    int Enable(int16_t id, bool enabled) override
    {
        g_log.push_back(m_name + ".enable " + std::to_string(id) + (enabled ? " on" : " off"));
        // Distinct from the -1 that SetPhaseEnabled gives when there is no group to ask.
        return 5;
    }
    std::vector<gfxDisplayListEntry*> entries;
    bool fail = false;

private:
    std::string m_name;
    float m_key;
};

// One group per mapper; `makes` false stands for a group that fails to set up.
class Mapper : public gfxPhaseManager::PhaseIDMapper {
public:
    Mapper(std::string name, float key, bool makes = true) : m_name(std::move(name)), m_key(key), m_makes(makes) {}
    // Neither names nor effects are mapped here; EffectIn writes the phase id straight into the
    // effect.
    int16_t MapName(const char*) override { return -1; }
    int16_t MapEffect(ID3DXEffect*) override { return -1; }
    void GetName(std::string& out, int16_t) override { out = m_name; }
    gfxPhaseBase* CreateGroup(gfxView* view) override
    {
        // Logged before the refusal below, so each failed attempt is counted too.
        g_log.push_back("create " + m_name);
        if (!m_makes)
            return nullptr;
        last = new Group(view, m_name, m_key);
        return last;
    }
    // Null until the list first needs this group, so tests may follow it only after a piece or
    // phase call has created it.
    Group* last = nullptr;

private:
    std::string m_name;
    float m_key;
    bool m_makes;
};

class Piece : public gfxPieceBase {
public:
    explicit Piece(float z = 1.0f) : z(z) {}
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return z; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
    float z;
};

class Triage : public gfxLightTriageBase {
public:
    explicit Triage(std::string name) : m_name(std::move(name)) {}
    void Update() override { g_log.push_back("activate " + m_name); }

private:
    std::string m_name;
};

// Makes an effect whose phase id packs a group index and a sub-phase. The returned handle holds
// the only reference, so a count of 2 later means one list entry holds the other.
effEffect EffectIn(int16_t group, int16_t sub)
{
    effEffect e;
    auto* impl = new effEffectImpl;
    impl->SetPhaseId(gfxPhaseManager::MakeId(group, sub));
    e.SetImpl(impl);
    return e;
}

// A technique the caller chose; the list only carries it.
effTechnique* const kTechnique = reinterpret_cast<effTechnique*>(uintptr_t(0x1000));

class DisplayListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        // Registration order gives the indices; keys deliberately not in
        // index order.
        manager.AddMapper(opaque = new Mapper("opaque", 1.0f));
        manager.AddMapper(terrain = new Mapper("terrain", 0.95f));
        manager.AddMapper(glass = new Mapper("glass", 2.0f));
        // Index 3 has a mapper but never yields a group, which separates "cannot be made" from "no
        // such index".
        manager.AddMapper(broken = new Mapper("broken", 0.5f, false));
    }
    // Members are destroyed in reverse order, so the list goes first, while the view it points to
    // and the manager still exist.
    gfxPhaseManager manager;
    Mapper *opaque, *terrain, *glass, *broken;
    gfxView view;
    gfxDisplayList list{&view};
};

TEST_F(DisplayListTest, RoutesByPhaseAndDropsPiecesWithoutOne)
{
    Piece piece;
    const effEffect none = EffectIn(-1, -1);
    EXPECT_EQ(list.AddPiece(none, &piece, nullptr, nullptr, kTechnique, nullptr), 0);
    EXPECT_TRUE(list.GetEntries().empty());
    EXPECT_TRUE(g_log.empty()); // no group was even asked for

    const effEffect glassy = EffectIn(2, 3);
    int user = 0;
    EXPECT_EQ(list.AddPiece(glassy, &piece, nullptr, &user, kTechnique, nullptr), 7);
    ASSERT_EQ(list.GetEntries().size(), 1u);
    const gfxDisplayListEntry* e = list.GetEntries()[0];
    EXPECT_EQ(e->piece, &piece);
    EXPECT_EQ(e->technique, kTechnique);
    EXPECT_EQ(e->userValue, &user);
    EXPECT_EQ(e->effect, glassy.GetImpl());
    EXPECT_EQ(glassy.GetImpl()->GetRefCount(), 2); // the handle's and the entry's
    // The lookup uses the group index alone: the piece went in with sub-phase 3 and is found with
    // 0.
    EXPECT_EQ(list.GetGroup(gfxPhaseManager::MakeId(2, 0)), glass->last);
    // Index 0 has a mapper but no piece yet. Looking a group up does not create it, as the log
    // below confirms.
    EXPECT_EQ(list.GetGroup(gfxPhaseManager::MakeId(0, 0)), nullptr);
    EXPECT_EQ(list.GetGroup(gfxPhaseManager::kNoPhase), nullptr);
    EXPECT_EQ(list.GetGroup(gfxPhaseManager::MakeId(40, 0)), nullptr);

    // A group that cannot be made queues nothing and is asked again next time.
    const effEffect lost = EffectIn(3, 0);
    EXPECT_EQ(list.AddPiece(lost, &piece, nullptr, nullptr, kTechnique, nullptr), 0);
    EXPECT_EQ(list.AddPiece(lost, &piece, nullptr, nullptr, kTechnique, nullptr), 0);
    EXPECT_EQ(list.GetEntries().size(), 1u);
    EXPECT_EQ(g_log, (std::vector<std::string>{"create glass", "create broken", "create broken"}));

    list.Reset();
    EXPECT_EQ(glassy.GetImpl()->GetRefCount(), 1);
    EXPECT_TRUE(glass->last->entries.empty());
}

// A NaN compares false with everything and would break an ordering by depth, so any non-finite
// depth is replaced by a finite 1000. Negative finite depths pass unchanged.
TEST_F(DisplayListTest, NonFiniteDepthWarnsAndSortsAtAThousand)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float z, want;
        bool warns;
    } cases[] = {
        {5.5f, 5.5f, false},
        {-3.0f, -3.0f, false},
        {inf, 1000.0f, true},
        {-inf, 1000.0f, true},
        {std::numeric_limits<float>::quiet_NaN(), 1000.0f, true},
    };
    const effEffect e = EffectIn(0, 0);
    for (const Case& c : cases) {
        Capture capture;
        Piece piece(c.z);
        list.AddPiece(e, &piece, nullptr, nullptr, kTechnique, nullptr);
        // The list is not reset between cases, so the entry just added is the last one.
        EXPECT_EQ(list.GetEntries().back()->zDepth, c.want) << c.z;
        ASSERT_EQ(capture.messages.size(), c.warns ? 1u : 0u) << c.z;
        if (c.warns) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the printed number open.
            EXPECT_EQ(capture.messages[0].rfind("ZDepth not finite: ", 0), 0u);
            EXPECT_EQ(capture.levels[0], corLevelWarning);
        }
    }
    Capture capture;
    Piece piece(inf);
    list.AddPiece(e, &piece, nullptr, nullptr, kTechnique, nullptr);
    EXPECT_EQ(capture.messages[0], "ZDepth not finite: inf\n");
}

// Pieces arrive as glass, opaque, terrain with keys 2.0, 1.0 and 0.95, so the expected order
// matches neither arrival nor index order.
TEST_F(DisplayListTest, GroupsRenderByKeyAndAFailureStopsTheFrame)
{
    Piece piece;
    const effEffect a = EffectIn(2, 0), b = EffectIn(0, 0), c = EffectIn(1, 0);
    list.AddPiece(a, &piece, nullptr, nullptr, kTechnique, nullptr);
    list.AddPiece(b, &piece, nullptr, nullptr, kTechnique, nullptr);
    list.AddPiece(c, &piece, nullptr, nullptr, kTechnique, nullptr);
    g_log.clear();

    opaque->last->fail = true;
    EXPECT_EQ(list.Render(), -1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"terrain", "opaque"}));
    // Nothing was reset: the entries and their references stay.
    EXPECT_EQ(list.GetEntries().size(), 3u);
    EXPECT_EQ(a.GetImpl()->GetRefCount(), 2);
    EXPECT_EQ(glass->last->entries.size(), 1u);

    g_log.clear();
    opaque->last->fail = false;
    // The same entries render again from the first group, terrain included; only a render that
    // succeeds throughout empties the list.
    EXPECT_EQ(list.Render(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"terrain", "opaque", "glass"}));
    EXPECT_TRUE(list.GetEntries().empty());
    EXPECT_EQ(a.GetImpl()->GetRefCount(), 1);
    EXPECT_TRUE(glass->last->entries.empty());
}

// A group that fails every frame: what a failed render left queued goes at
// the next build, so the list holds one frame's entries and references.
TEST_F(DisplayListTest, AFailingGroupDoesNotPileUpEntriesFrameAfterFrame)
{
    Piece piece;
    const effEffect a = EffectIn(0, 0), b = EffectIn(2, 0);
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        // Without the clearing done here, the second frame would show 4 entries and a count of 3
        // on each effect.
        list.BeginAll();
        list.AddPiece(a, &piece, nullptr, nullptr, kTechnique, nullptr);
        list.AddPiece(b, &piece, nullptr, nullptr, kTechnique, nullptr);
        list.EndAll();
        // Set after the adds because the first frame's AddPiece is what creates the group.
        opaque->last->fail = true;
        EXPECT_EQ(list.GetEntries().size(), 2u);
        EXPECT_EQ(opaque->last->entries.size(), 1u);
        EXPECT_EQ(glass->last->entries.size(), 1u);
        EXPECT_EQ(a.GetImpl()->GetRefCount(), 2);
        EXPECT_EQ(b.GetImpl()->GetRefCount(), 2);
        EXPECT_EQ(list.Render(), -1);
    }
    // A frame that renders leaves nothing behind.
    list.BeginAll();
    // Only the first effect is queued this time, so the other's count of 1 below shows its entry
    // from the last failed frame is gone.
    list.AddPiece(a, &piece, nullptr, nullptr, kTechnique, nullptr);
    list.EndAll();
    opaque->last->fail = false;
    EXPECT_EQ(list.Render(), 0);
    EXPECT_TRUE(list.GetEntries().empty());
    EXPECT_EQ(a.GetImpl()->GetRefCount(), 1);
    EXPECT_EQ(b.GetImpl()->GetRefCount(), 1);
}

TEST_F(DisplayListTest, EachChangeOfLightTriageActivatesOnce)
{
    Piece piece;
    Triage red("red"), blue("blue");
    const effEffect e = EffectIn(0, 0);
    // Of six adds four activate: the repeated red is skipped and null activates nothing, but null
    // still counts as a change, so the blue after it activates again.
    gfxLightTriageBase* order[] = {&red, &red, &blue, nullptr, &blue, &red};
    for (gfxLightTriageBase* t : order)
        list.AddPiece(e, &piece, t, nullptr, kTechnique, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"create opaque", "activate red", "activate blue", "activate blue",
                                               "activate red"}));
    EXPECT_EQ(list.GetEntries()[1]->lightTriage, &red);
    // A reset forgets the current triage.
    list.Reset();
    g_log.clear();
    // Red was also the last one active before the reset, so without forgetting it this add would
    // log nothing.
    list.AddPiece(e, &piece, &red, nullptr, kTechnique, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"activate red"}));
}

TEST_F(DisplayListTest, SetPhaseEnabledCreatesTheGroupAndPassesTheSubPhase)
{
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::kNoPhase, false), -1);
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(3, 1), false), -1); // cannot be made
    // No piece has been added, so this call itself makes the terrain group, then passes on 6, the
    // sub-phase, not the whole id.
    EXPECT_EQ(list.SetPhaseEnabled(gfxPhaseManager::MakeId(1, 6), false), 5);
    EXPECT_EQ(g_log, (std::vector<std::string>{"create broken", "create terrain", "terrain.enable 6 off"}));
}

TEST_F(DisplayListTest, SubmissionRecordsAndClear)
{
    Piece piece;
    gfxPieceSubmission s{&piece, EffectIn(0, 2), kTechnique, nullptr, nullptr, nullptr};
    list.AddPiece(s);
    ASSERT_EQ(list.GetEntries().size(), 1u);
    // The submission record keeps its own handle, so the entry's reference is the second and the
    // count returns to 1 after Clear.
    EXPECT_EQ(s.effect.GetImpl()->GetRefCount(), 2);
    list.BeginAll(); // the base begin resets the group
    EXPECT_TRUE(opaque->last->entries.empty());
    list.Clear();
    EXPECT_TRUE(list.GetActiveGroups().empty());
    EXPECT_EQ(s.effect.GetImpl()->GetRefCount(), 1);
}

} // namespace
