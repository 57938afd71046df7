// The UI drawing window's texture maps: buffered windows bound under
// "UIMap<i>" with their extents under "UIMapExtents<i>" of one effect
// instance, applied again only when a window's size changed, unbound on
// removal.
#include "support/effect_instance_fixture.h"

#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIMapSet.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <gtest/gtest.h>

namespace {

// Checks how a set of UI windows feeds its textures into an effect. The small effect below
// declares two map textures, but extents for the first one alone, so a map with extents and one
// without can both be tried. The fixture loads it and gives one window a 200 by 100 area on a 256
// by 128 target. The tests add that window to the set, then compare the set's record and the
// values that reached the effect. The effect must be given to the set before a window is added for
// the record to carry parameter indices.
const char* const kMaps = R"(
string Phase = "Opaque";
texture gMap0 : UIMap0;
texture gMap1 : UIMap1;
float4 gExtents0 : UIMapExtents0 = float4(0, 0, 0, 0);
sampler2D s0 = sampler_state { Texture = <gMap0>; };
sampler2D s1 = sampler_state { Texture = <gMap1>; };
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS() : COLOR { return tex2D(s0, float2(0.5, 0.5)) * gExtents0 + tex2D(s1, float2(0.5, 0.5)); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class UIMapSetTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("maps.fx", kMaps);
        ASSERT_GE(effect.Load(assId("maps.fx")), 0);
        ASSERT_TRUE(effect.IsValid());
        ASSERT_EQ(target.Create(256, 128, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D | effTextureFlags::Renderable,
                                D3DPOOL_DEFAULT),
                  0);
        window.SetTargetTexture(target.Get());
        window.SetSize(200, 100);
    }
    // The set lets go of its windows first, then the window of its texture, and then the texture
    // and effect handles are emptied, all before the base fixture takes down what they were made
    // with.
    void TearDown() override
    {
        set.Clear();
        window.SetTargetTexture(nullptr);
        target = effTexture();
        effect = effEffect();
        InstanceFixture::TearDown();
    }
    struct Extents {
        float v[4];
    };
    // Reads through the set's own effect handle, since that is the instance the set writes to.
    Extents Read() const { return Raw<Extents>(set.GetEffect(), "gExtents0"); }

    effEffect effect;
    effTexture target;
    gfxUIBufferedWindow window;
    UIMapSet set;
};

TEST_F(UIMapSetTest, AMapTakesItsParametersBySemanticAndTheWindowsExtents)
{
    // Without an effect the record names nothing.
    set.AddMap(0, &window);
    const UIMapRecord* bare = set.Find(&window);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->index, 0);
    EXPECT_EQ(bare->textureParam, -1);
    EXPECT_EQ(bare->extentsParam, -1);
    EXPECT_EQ(bare->width, 0);
    // Adding a window already in the set keeps its old record, so the set is emptied here to let
    // the next add build one with the effect's parameters.
    set.Clear();
    EXPECT_EQ(set.Size(), 0u);

    ASSERT_EQ(set.SetEffect(effect), 0);
    set.AddMap(0, &window);
    const UIMapRecord* r = set.Find(&window);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->textureParam, effect.GetParameterIndexBySemantic("UIMap0"));
    EXPECT_GE(r->textureParam, 0);
    EXPECT_EQ(r->extentsParam, effect.GetParameterIndexBySemantic("UIMapExtents0"));
    EXPECT_GE(r->extentsParam, 0);
    EXPECT_EQ(r->width, 200);
    EXPECT_EQ(r->height, 100);
    const float tw = float(target.Get()->GetWidth()), th = float(target.Get()->GetHeight());
    // The first two values are the used share of the texture, 200 / 256 = 0.78125 across for a
    // target of the requested size; the last two are the size of one texel.
    const Extents e = Read();
    EXPECT_FLOAT_EQ(e.v[0], 200.0f / tw);
    EXPECT_FLOAT_EQ(e.v[1], 100.0f / th);
    EXPECT_FLOAT_EQ(e.v[2], 1.0f / tw);
    EXPECT_FLOAT_EQ(e.v[3], 1.0f / th);
    EXPECT_EQ(set.GetEffect().GetImpl()->GetTexture(r->textureParam), target.Get());

    // A second add keeps the record; map 1 has a texture and no extents.
    set.AddMap(5, &window);
    EXPECT_EQ(set.Find(&window)->index, 0);
    gfxUIBufferedWindow other;
    set.AddMap(1, &other);
    EXPECT_GE(set.Find(&other)->textureParam, 0);
    EXPECT_EQ(set.Find(&other)->extentsParam, -1);
    // This window is local and the set finds windows by address, so it is taken out before it is
    // destroyed.
    set.RemoveMap(&other);
}

TEST_F(UIMapSetTest, RefreshReappliesOnlyResizedWindowsAndRemovalUnbinds)
{
    set.SetEffect(effect);
    set.AddMap(0, &window);
    const int extents = set.Find(&window)->extentsParam;
    // Unchanged: nothing written (the value put here stays).
    const float marker[4] = {9, 9, 9, 9};
    // Written straight to the effect, behind the set's back, so that a needless write by Refresh
    // would show as a lost marker.
    set.GetEffect().GetImpl()->SetValue(extents, sizeof marker, marker);
    EXPECT_EQ(set.Refresh(), 0);
    EXPECT_FLOAT_EQ(Read().v[0], 9.0f);

    window.SetSize(100, 50);
    EXPECT_EQ(set.Refresh(), 0);
    const float tw = float(target.Get()->GetWidth()), th = float(target.Get()->GetHeight());
    EXPECT_FLOAT_EQ(Read().v[0], 100.0f / tw);
    EXPECT_FLOAT_EQ(Read().v[1], 50.0f / th);
    EXPECT_EQ(set.Find(&window)->width, 100);

    // The index is copied out first because the record is gone once the window is removed.
    const int texture = set.Find(&window)->textureParam;
    set.RemoveMap(&window);
    EXPECT_EQ(set.Find(&window), nullptr);
    EXPECT_EQ(set.GetEffect().GetImpl()->GetTexture(texture), nullptr);
    // Not in the set: nothing changes.
    set.RemoveMap(&window);
    EXPECT_EQ(set.Size(), 0u);
}

}  // namespace
