// The light combiner: the frame's global directional and hemispheric lights
// summed into one combined light per kind, the direction weighted by the
// running colour sum's luminance from a straight-down seed; other kinds
// reach the triages by themselves.
#include "lightmaster_fixture.h"

#include "lumarc/graphics/gfxView.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Morvane::Light;
using namespace lighttest;

// Drives the combiner by hand and then through the master's frame update. The summing tests follow
// one order: ResetAll to return to the seed, AddLight for the sources, then either a look at the
// running sums through DirSums or a call to Apply, which puts the sums on the combined lights.
// Values read from a combined light are therefore checked only after Apply. The last test adds
// nothing to the combiner itself and looks for its lights in the frame triage instead.
class LightCombinerTest : public LightMasterFixture {
protected:
    Morvane::LightCombiner& combiner() { return master->GetCombiner(); }
    // The cast is unchecked and relies on kLIDL being the tag whose accumulator is a
    // CombinedDirLight. A null accumulator stays null through it, so callers test the result
    // before the first use.
    Morvane::CombinedDirLight* DirSums()
    {
        return static_cast<Morvane::CombinedDirLight*>(combiner().GetAccumulator(kLIDL));
    }
    // The combined lights, their sums applied.
    std::vector<Light*> Apply()
    {
        // ForEach reports lights through a functor, so this one gathers them into a vector. The
        // pointers are borrowed: the tests never destroy a combined light.
        struct Collect : Morvane::LightCombiner::Functor {
            void operator()(Light* l) override { out.push_back(l); }
            std::vector<Light*> out;
        } collect;
        combiner().ForEach(collect);
        return collect.out;
    }
};

// The tolerance of 1e-4 leaves room for expected values written with four decimals, such as
// -0.6433 for -1 / 1.55438.
void ExpectNear(const matVector3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}
#define EXPECT_VEC_NEAR(v, x, y, z) ExpectNear(v, x, y, z)

// (1, 0, 0) then (0, 1, 0): weights 0.3 and 0.3 + 0.59 = 0.89 from the
// running colour sum, added to the seed (0, -1, 0).
TEST_F(LightCombinerTest, DirectionalLightsSumTheirColoursAndWeightedDirections)
{
    struct Row {
        const char* what;
        matVector3 second;
        matVector3 sum;
    } rows[] = {
        {"both along +z", matVector3(0, 0, 1), matVector3(0, -1, 1.19f)},
        {"the second along +x", matVector3(1, 0, 0), matVector3(0.89f, -1, 0.3f)},
    };
    // The +z row adds both weights on one axis, 0.3 + 0.89 = 1.19. The +x row keeps them apart: x
    // is 0.89, the luminance of red and green together, where green's own weight would give 0.59.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Light* red = Directional(matColor(1, 0, 0, 1), matVector3(0, 0, 1));
        Light* green = Directional(matColor(0, 1, 0, 1), r.second);
        // Without the reset the second row would start from the first row's sums instead of black
        // and (0, -1, 0).
        combiner().ResetAll();
        combiner().AddLight(red);
        ASSERT_NE(DirSums(), nullptr);
        EXPECT_VEC_NEAR(DirSums()->GetDirectionSum(), 0.0f, -1.0f, 0.3f);
        combiner().AddLight(green);
        EXPECT_VEC_NEAR(DirSums()->GetDirectionSum(), r.sum.x, r.sum.y, r.sum.z);
        const matColor c = DirSums()->GetColor();
        // Red and green add up per channel, but alpha stays 1 rather than growing to 2.
        EXPECT_EQ(c, matColor(1, 1, 0, 1));
        master->DestroyLight(red);
        master->DestroyLight(green);
    }
    Light* red = Directional(matColor(1, 0, 0, 1), matVector3(0, 0, 1));
    Light* green = Directional(matColor(0, 1, 0, 1), matVector3(0, 0, 1));
    combiner().ResetAll();
    combiner().AddLight(red);
    combiner().AddLight(green);
    const std::vector<Light*> combined = Apply();
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(DirImpl(combined[0])->GetColor(), matColor(1, 1, 0, 1));
    // (0, -1, 1.19) / 1.55438
    EXPECT_VEC_NEAR(DirImpl(combined[0])->GetDirection(), 0.0f, -0.6433f, 0.7656f);
    EXPECT_EQ(combined[0]->GetRenderMode(), Morvane::kLightRenderLegacy);
}

// Made once per kind, a global light itself, never part of its own sums;
// a frame without lights of the kind leaves it black and straight down.
TEST_F(LightCombinerTest, TheCombinedLightIsMadeOnceAndKeptOutOfItsSums)
{
    Light* red = Directional(matColor(1, 0, 0, 1), matVector3(0, 0, 1));
    red->SetCastsShadows(true);
    Light* blue = Directional(matColor(0, 0, 1, 1), matVector3(0, 0, 1));
    combiner().ResetAll();
    combiner().AddLight(red);
    Light* combined = combiner().GetCombinedLight(kLIDL);
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(SetOf(combined), "global");
    // Offering the combined light to its own combiner must change nothing: the count stays 1 and
    // the colour below is red plus blue alone.
    combiner().AddLight(combined);
    combiner().AddLight(blue);
    EXPECT_EQ(combiner().GetCombinedLight(kLIDL), combined);
    EXPECT_EQ(combiner().GetCount(), 1u);
    EXPECT_EQ(DirSums()->GetColor(), matColor(1, 0, 1, 1));
    // The shadow flag is read from the light, not from the sums, so the sums have to be applied
    // first.
    Apply();
    EXPECT_TRUE(combined->GetShadowInfo().m_casts) << "casts when any added light casts";

    master->DestroyLight(red);
    master->DestroyLight(blue);
    // The combined light outlives its sources and the reset, so the pointer taken earlier is still
    // used here. Applying empty sums must also clear the shadow flag that red had set.
    combiner().ResetAll();
    Apply();
    EXPECT_EQ(DirImpl(combined)->GetColor(), matColor(0, 0, 0, 1));
    EXPECT_VEC_NEAR(DirImpl(combined)->GetDirection(), 0.0f, -1.0f, 0.0f);
    EXPECT_FALSE(combined->GetShadowInfo().m_casts);
    EXPECT_FALSE(combined->GetIsStatic());
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

TEST_F(LightCombinerTest, HemisphericLightsSumTheirTopAndBottomColours)
{
    Light* a = master->CreateLight(kLIHS);
    Light* b = master->CreateLight(kLIHS);
    // Only a's bottom colour is set, so the bottom sum equals a's value. The tops add per channel:
    // red 0.2 + 0.1 = 0.3, green and blue 0.2 + 0.
    static_cast<Morvane::LightImplHemispheric*>(a->GetImpl())->SetColorTop(matColor(0.2f, 0.2f, 0.2f, 1));
    static_cast<Morvane::LightImplHemispheric*>(b->GetImpl())->SetColorTop(matColor(0.1f, 0, 0, 1));
    static_cast<Morvane::LightImplHemispheric*>(a->GetImpl())->SetColorBottom(matColor(0, 0.5f, 0, 1));
    combiner().ResetAll();
    combiner().AddLight(a);
    combiner().AddLight(b);
    Apply();
    Light* combined = combiner().GetCombinedLight(kLIHS);
    ASSERT_NE(combined, nullptr);
    const auto* impl = static_cast<Morvane::LightImplHemispheric*>(combined->GetImpl());
    const matColor top = impl->GetColorTop();
    EXPECT_NEAR(top.r, 0.3f, 1e-6f);
    EXPECT_NEAR(top.g, 0.2f, 1e-6f);
    EXPECT_NEAR(top.b, 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(top.a, 1.0f);
    EXPECT_EQ(impl->GetColorBottom(), matColor(0, 0.5f, 0, 1));
}

// A global light of a kind that is not summed gets no combined light; the
// frame triage takes it by itself.
TEST_F(LightCombinerTest, AGlobalLightOfAnotherKindReachesTheTriageByItself)
{
    KindTraits traits;
    traits.tag = Morvane::LightKindTag('T', 'S', 'T', 'G');
    traits.global = true;
    traits.legacy = true;
    auto* own = new Light;
    // The kind is attached before the master takes the light over, and the assertion below
    // confirms that it was sorted into the global set.
    own->SetImpl(new TestKind(traits));
    own->SetRenderMode(Morvane::kLightRenderAll);
    master->ManageLight(own);
    ASSERT_EQ(SetOf(own), "global");
    Directional(matColor(1, 1, 1, 1), matVector3(0, 0, 1));

    gfxView legacy;
    legacy.SetRenderMode(0);
    master->AdvanceFrameNumber();
    master->UpdateFrameLightTriage(&legacy);
    // The test never calls AddLight, so this count shows that the master's frame update feeds the
    // combiner.
    EXPECT_EQ(combiner().GetCount(), 1u) << "only the directional kind is combined";
    Morvane::LightTriage* frame = master->GetFrameLightTriage();
    bool found = false;
    // The search covers all kind slots, so it does not depend on which slot a test kind gets.
    // Entries hold the engine light, hence the comparison with the legacy implementation and not
    // with the Light.
    for (int k = 0; k < Morvane::LightTriage::kMaxKinds; ++k)
        for (int e = 0; e < frame->GetEntryCount(k); ++e)
            found = found || frame->GetEntry(k, e).light == own->GetImpl()->GetLegacyLightImpl();
    EXPECT_TRUE(found);
    EXPECT_EQ(frame->GetNumTriagedLights(), 2) << "the combined directional light and the other kind's light";
    master->DestroyLight(own);
}

} // namespace
