// Phase ids from names and effects: what the manager caches (names that a
// mapper took, and every effect's phase name, taken or not), mapper order,
// and the guard against an effect lookup started inside another.
#include "phase_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using namespace phasetest;

// Reads the effect's Phase string, or gives null when the effect, the parameter or a readable
// string is lacking. The text belongs to the effect, so it must not be freed or kept beyond the
// effect's life.
const char* Phase(ID3DXEffect* fx)
{
    const char* text = nullptr;
    D3DXHANDLE h = fx ? fx->GetParameterByName(nullptr, "Phase") : nullptr;
    return h && SUCCEEDED(fx->GetString(h, &text)) ? text : nullptr;
}

// Takes the names it is given as sub-phase `answer`; counts every question.
class CountingMapper : public gfxPhaseManager::PhaseIDMapper {
public:
    CountingMapper(std::set<std::string> names, int16_t answer) : m_names(std::move(names)), m_answer(answer) {}
    int16_t MapName(const char* name) override
    {
        // Counts before deciding, so refused names are counted too. A name that was never asked
        // has no entry, which the tests use to prove that a mapper was not reached.
        ++nameQueries[name];
        return m_names.count(name) ? m_answer : -1;
    }
    int16_t MapEffect(ID3DXEffect* effect) override
    {
        ++effectQueries;
        // Runs while the manager is still inside its effect lookup, which lets a test call back
        // into the manager at that moment.
        if (during)
            during();
        const char* name = Phase(effect);
        return name && m_names.count(name) ? m_answer : -1;
    }
    void GetName(std::string& out, int16_t) override { out = "counted"; }

    std::map<std::string, int> nameQueries;
    int effectQueries = 0;
    std::function<void()> during;

private:
    std::set<std::string> m_names;
    int16_t m_answer;
};

std::string WithPhase(const char* phase)
{
    std::string s = phase ? std::string("string Phase = \"") + phase + "\";\n" : "";
    return s + "technique T < string VertexDecl = \"position0 float3\"; > { pass P0 {} }\n";
}

// Sets up a second manager beside the fixture's, with two counting mappers whose order matters:
// first has index 0 and takes Other as 3, second has index 1 and takes Known as 5. Known is
// therefore MakeId(1, 5), reached only after first has refused it.
class PhaseManagerTest : public PhaseFixture {
protected:
    void SetUp() override
    {
        PhaseFixture::SetUp();
        AddEffect("ghost.fx", WithPhase("Ghost"));
        AddEffect("known.fx", WithPhase("Known"));
        AddEffect("plain.fx", WithPhase(nullptr));
        // Loaded before the manager under test exists, so their own loading
        // asks the fixture's manager.
        ghost = Load("ghost.fx");
        known = Load("known.fx");
        plain = Load("plain.fx");
        manager = std::make_unique<gfxPhaseManager>();
        first = new CountingMapper({"Other"}, 3);
        second = new CountingMapper({"Known"}, 5);
        EXPECT_EQ(manager->AddMapper(first), 0);
        EXPECT_EQ(manager->AddMapper(second), 0);
    }
    void TearDown() override
    {
        manager.reset();
        // The effects are members and would otherwise live until the fixture is destroyed, after
        // the base teardown has taken the effect system down.
        ghost.Release();
        known.Release();
        plain.Release();
        PhaseFixture::TearDown();
    }
    static ID3DXEffect* Fx(const effEffect& e) { return e.GetImpl()->GetDeviceEffect()->GetEffect(); }

    effEffect ghost, known, plain;
    std::unique_ptr<gfxPhaseManager> manager;
    CountingMapper *first = nullptr, *second = nullptr;
};

TEST_F(PhaseManagerTest, NamesTakenAreCachedNamesMissedAreAskedAgain)
{
    const uint32_t knownId = gfxPhaseManager::MakeId(1, 5);
    EXPECT_EQ(manager->GetPhaseID("Known"), knownId);
    EXPECT_EQ(manager->GetPhaseID("Known"), knownId);
    // Two lookups but one question to each mapper: first refused, second took the name, and the
    // repeat came from the cache.
    EXPECT_EQ(first->nameQueries["Known"], 1);
    EXPECT_EQ(second->nameQueries["Known"], 1);

    EXPECT_EQ(manager->GetPhaseID("Nobody"), gfxPhaseManager::kNoPhase);
    EXPECT_EQ(manager->GetPhaseID("Nobody"), gfxPhaseManager::kNoPhase);
    // A missed name is not remembered, so a mapper added later still gets the chance to take it.
    EXPECT_EQ(first->nameQueries["Nobody"], 2);
    EXPECT_EQ(second->nameQueries["Nobody"], 2);

    // The earlier mapper wins a name both would take.
    auto* late = new CountingMapper({"Other"}, 9);
    manager->AddMapper(late);
    EXPECT_EQ(manager->GetPhaseID("Other"), gfxPhaseManager::MakeId(0, 3));
    // The search stops at the first mapper that takes the name, so the third is never asked and
    // its answer 9 plays no part.
    EXPECT_TRUE(late->nameQueries.empty());

    // A mapper registered twice stays one entry.
    EXPECT_EQ(manager->AddMapper(first), 1);
    EXPECT_EQ(manager->GetMapperCount(), 3u);
    std::string name;
    manager->GetPhaseName(name, knownId);
    EXPECT_EQ(name, "counted");
    // No mapper has index 7. The string still holds the previous name here, so the check also
    // shows that it is emptied.
    manager->GetPhaseName(name, gfxPhaseManager::MakeId(7, 0));
    EXPECT_EQ(name, "");
}

TEST_F(PhaseManagerTest, EffectMissesAreCachedUnderTheirPhaseName)
{
    struct Case {
        const char* what;
        const effEffect* effect;
        uint32_t want;
        // One question means the second lookup was cached. The effect without a phase string has
        // no name to be cached under, so its mappers are asked both times.
        int queriesAfterTwo; // per mapper
    } cases[] = {
        {"a phase nobody takes", &ghost, gfxPhaseManager::kNoPhase, 1},
        {"a taken phase", &known, gfxPhaseManager::MakeId(1, 5), 1},
        {"no phase string", &plain, gfxPhaseManager::kNoPhase, 2},
    };
    for (const Case& c : cases) {
        first->effectQueries = second->effectQueries = 0;
        EXPECT_EQ(manager->GetPhaseIDForEffect(Fx(*c.effect)), c.want) << c.what;
        EXPECT_EQ(manager->GetPhaseIDForEffect(Fx(*c.effect)), c.want) << c.what;
        EXPECT_EQ(first->effectQueries, c.queriesAfterTwo) << c.what;
        EXPECT_EQ(second->effectQueries, c.queriesAfterTwo) << c.what;
    }
    // The cached effect answers serve names too, the miss included.
    EXPECT_EQ(manager->GetPhaseID("Ghost"), gfxPhaseManager::kNoPhase);
    EXPECT_EQ(manager->GetPhaseID("Known"), gfxPhaseManager::MakeId(1, 5));
    // Uses count because operator[] would insert the very entries whose absence is being checked.
    EXPECT_EQ(first->nameQueries.count("Ghost") + first->nameQueries.count("Known"), 0u);
}

TEST_F(PhaseManagerTest, AnEffectLookupInsideAnotherGetsNoPhaseNamesStillWork)
{
    uint32_t inner = 0, innerName = 0;
    bool asked = false;
    first->during = [&] {
        // Lets the hook act once only; the later lookup of known may reach this mapper again, and
        // the recorded results must stay those of the first run.
        if (asked)
            return;
        asked = true;
        inner = manager->GetPhaseIDForEffect(Fx(known));
        innerName = manager->GetPhaseID("Known");
    };
    EXPECT_EQ(manager->GetPhaseIDForEffect(Fx(ghost)), gfxPhaseManager::kNoPhase);
    // Known has a mapper that takes it, so kNoPhase here can only come from the guard. The refusal
    // must not be cached either, or the name lookup that follows it would return kNoPhase as well.
    EXPECT_EQ(inner, gfxPhaseManager::kNoPhase);
    EXPECT_EQ(innerName, gfxPhaseManager::MakeId(1, 5));
    // The guard is released afterwards.
    EXPECT_EQ(manager->GetPhaseIDForEffect(Fx(known)), gfxPhaseManager::MakeId(1, 5));
}

} // namespace
