// The effect instance as a property tree: its order and names, the snapshot
// element properties, and the empty readings of an instance without phase
// or technique and of an empty handle.
#include "support/effect_instance_fixture.h"

#include "lumarc/graphics/Effects/effEffectAdapter.h"
#include "ostrel2/properties/proStringUtils.h"

#include <string>
#include <vector>

namespace {

// The four techniques differ only in passes and annotations, so each tests one rule of the tree.
// Plain has no mode annotation and two passes, Deferred and Skinned name a RenderMode, Skinned
// adds a TransformMode, and SecondMode sets TechniqueMode alone. Changing an annotation or the
// order of the techniques changes the expected lists below.
const char kTree[] = R"(
float4 gTint : MaterialHue = float4(1, 0, 0, 1);
float3 gDir = float3(1, 2, 3);
float4x4 gMat = float4x4(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16);
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p + gDir, 1), gMat); }
float4 PS() : COLOR { return gTint; }
technique Plain < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); }
  pass P1 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Deferred < string VertexDecl = "position0 float3"; int RenderMode = 5; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique Skinned < string VertexDecl = "position0 float3"; int RenderMode = 1; int TransformMode = 1; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique SecondMode < string VertexDecl = "position0 float3"; int TechniqueMode = 1; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The names of an object's properties, children included, in order.
std::vector<std::string> Names(proObject* object)
{
    // A null object gives an empty list, so a wrong path in the tree shows up as a failed
    // comparison instead of a crash.
    std::vector<std::string> names;
    for (int i = 0; object && i < object->GetPropertyCount(); ++i)
        names.push_back(object->GetPropertyAt(i)->GetName());
    return names;
}

// Null goes in and comes out as null, so calls can be nested to walk down several levels and a
// missing step anywhere ends in null.
proObject* Child(proObject* object, const char* name)
{
    proProperty* property = object ? object->FindProperty(name) : nullptr;
    return property ? proGetValueAsObject(property, object) : nullptr;
}

std::string Text(proObject* object, const char* name)
{
    proProperty* property = object->FindProperty(name);
    return property ? property->ToString(object) : std::string("<none>");
}

class EffectAdapterTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because AddEffect and Load work on what it provides.
        InstanceFixture::SetUp();
        AddEffect("tree.fx", kTree);
        ASSERT_GE(effect.Load(assId("tree.fx")), 0);
    }
    void TearDown() override
    {
        // The member effect is destroyed only after TearDown, so it is released by hand while the
        // base fixture is still up.
        effect.Release();
        InstanceFixture::TearDown();
    }
    effEffect effect;
};

TEST_F(EffectAdapterTest, TreeOrderAndNames)
{
    // The mask has one bit per transform mode: 1 admits mode 0 (Static) and 2 admits mode 1
    // (Skinning), so 1 | 2 shows both.
    effEffectAdapter adapter(1 | 2);
    adapter.SetTarget(&effect, 1, true);

    // The parameters follow the parameter table, whose layout puts the
    // matrix first.
    const std::vector<std::string> top = Names(&adapter);
    // Four fixed properties come first, then one group per render mode, then the parameters. The
    // groups stand in the order in which their techniques are declared, not by the RenderMode
    // number: Deferred with 5 comes before Skinned with 1.
    const std::vector<std::string> expected = {"Phase",          "NumParams", "NumShaderInputs", "TransformMode",
                                               "NormalMode",     "DeferredLightingMode", "ShadowMapMode",
                                               "gMat",           "gTint",     "gDir"};
    EXPECT_EQ(top, expected);

    // Only first-mode techniques; the skinned one under its own transform mode.
    EXPECT_EQ(Names(Child(&adapter, "NormalMode")), std::vector<std::string>{"Static"});
    // SecondMode has no render or transform mode either, so it would stand beside Plain here if
    // TechniqueMode were not looked at.
    EXPECT_EQ(Names(Child(Child(&adapter, "NormalMode"), "Static")), std::vector<std::string>{"Plain"});
    EXPECT_EQ(Names(Child(&adapter, "ShadowMapMode")), std::vector<std::string>{"Skinning"});
    proObject* plain = Child(Child(Child(&adapter, "NormalMode"), "Static"), "Plain");
    ASSERT_NE(plain, nullptr);
    // The technique's own properties come first and its passes follow as children, in the order of
    // declaration.
    const std::vector<std::string> passes = {"TechName", "GroupId", "ComplexityFactor", "VertexPipelineEmulated",
                                             "FixedPipeline", "RenderMode", "NumShaderInputs", "TransformMode",
                                             "TechniqueFlags", "P0", "P1"};
    EXPECT_EQ(Names(plain), passes);
    EXPECT_EQ(Text(Child(plain, "P1"), "Default"), "true");
    // The group carries a readable name, while the technique inside it still shows the number from
    // its annotation.
    EXPECT_EQ(Text(Child(Child(Child(&adapter, "DeferredLightingMode"), "Static"), "Deferred"), "RenderMode"), "5");

    // Mask 1 alone drops the render mode whose only technique is skinned.
    effEffectAdapter staticOnly(1);
    // Both adapters look at the same effect at once, each with its own mask.
    staticOnly.SetTarget(&effect, 1, true);
    EXPECT_EQ(Child(&staticOnly, "ShadowMapMode"), nullptr);
    EXPECT_NE(Child(&staticOnly, "NormalMode"), nullptr);
}

TEST_F(EffectAdapterTest, ParameterValuesColoursAndSnapshots)
{
    effEffectAdapter adapter(1);
    adapter.SetTarget(&effect, 1, true);

    // "Hue" is shown as one colour value.
    const std::vector<std::string> tint = {"Name", "Semantic", "Index", "ParamType", "ClassType", "Elements", "Value"};
    // gTint holds four floats, yet the list ends in a single "Value" with no entry per component,
    // which is what sets it apart from gDir below.
    EXPECT_EQ(Names(Child(&adapter, "gTint")), tint);

    proObject* dir = Child(&adapter, "gDir");
    ASSERT_NE(dir, nullptr);
    // Elements are numbered from 0, so the last one of a float3 is gDir(2), and it holds 3 from
    // the initialiser float3(1, 2, 3).
    EXPECT_EQ(Names(dir).back(), "gDir(2)");
    // Only the first three characters are compared, so the number of decimals printed doesn't
    // matter.
    EXPECT_EQ(Text(dir, "gDir(2)").substr(0, 3), "3.0");
    // The index is the place in the parameter table: gMat 0, gTint 1, gDir 2, the same order as in
    // the tree.
    EXPECT_EQ(Text(dir, "Index"), "2");

    proObject* mat = Child(&adapter, "gMat");
    ASSERT_NE(mat, nullptr);
    // A column-major matrix (the default) gets no element properties.
    EXPECT_EQ(Text(mat, "ClassType"), "D3DXPC_MATRIX_COLUMNS");
    EXPECT_EQ(Text(mat, "gMat(0,0)"), "<none>");

    // Declared properties ignore writes.
    adapter.FindProperty("TransformMode")->FromString(&adapter, "3");
    EXPECT_EQ(Text(&adapter, "TransformMode"), "0");
}

TEST_F(EffectAdapterTest, NoPhaseNoTechniqueAndEmptyHandleReadEmpty)
{
    // Only the phase is taken away. The effect stays loaded, so its three parameters are still
    // counted below.
    effect.SetPhaseId(effNoPhase);
    effEffectAdapter adapter(1);
    adapter.SetTarget(&effect, 1, true);
    EXPECT_EQ(Text(&adapter, "Phase"), "");
    EXPECT_EQ(Text(&adapter, "NumParams"), "3");

    // An instance not bound to a device effect has no current technique.
    effEffect lone;
    // This handle has an instance but no effect was loaded into it, which is a different case from
    // the handle without any instance further down.
    lone.SetImpl(new effEffectImpl);
    effEffectAdapter loneAdapter(15);
    loneAdapter.SetTarget(&lone, 1, true);
    EXPECT_EQ(Text(&loneAdapter, "NumShaderInputs"), "0");
    EXPECT_EQ(Text(&loneAdapter, "NumParams"), "0");
    // Just the four fixed properties are left: no render mode groups, even with mask 15, and no
    // parameters.
    EXPECT_EQ(loneAdapter.GetPropertyCount(), 4);

    effEffect empty;
    effEffectAdapter over(15);
    over.SetTarget(&empty, 1, true);
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ(Names(&over), (std::vector<std::string>{"Phase", "NumParams", "NumShaderInputs", "TransformMode"}));
    EXPECT_EQ(Text(&over, "Phase"), "");
    EXPECT_EQ(Text(&over, "NumParams"), "0");
    EXPECT_EQ(Text(&over, "NumShaderInputs"), "0");
    EXPECT_EQ(Text(&over, "TransformMode"), "0");
}

} // namespace

namespace {

// Both textures are sampled in the pixel shader, but the test binds only one of them, so the two
// differ in nothing but the binding.
const char kTextured[] = R"(
texture DiffuseTexture;
texture DetailTexture;
sampler2D gSampler = sampler_state { Texture = <DiffuseTexture>; };
sampler2D gDetail = sampler_state { Texture = <DetailTexture>; };
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gSampler, uv) + tex2D(gDetail, uv); }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class TextureAdapterTest : public efftest::InstanceFixture {};

// Only a bound texture gets a child; its properties read the texture live
// and a write is dropped but announced.
TEST_F(TextureAdapterTest, BoundTextureChildAndIgnoredWrite)
{
    AddEffect("textured.fx", kTextured);
    effEffect effect;
    ASSERT_GE(effect.Load(assId("textured.fx")), 0);
    effTexture texture;
    ASSERT_EQ(texture.Create(8, 4, D3DFMT_A8R8G8B8, 0, effTextureFlags::Texture2D, D3DPOOL_MANAGED), 0);
    // DetailTexture is left unbound on purpose, as the counterpart that must not get a child.
    ASSERT_EQ(effect.SetTexture("DiffuseTexture", texture.Get()), 0);

    {
        effEffectAdapter adapter(1);
        adapter.SetTarget(&effect, 1, true);
        // Two textures and two samplers are declared, and the count covers only the textures. It
        // includes the unbound one, although that has no child.
        EXPECT_EQ(Text(&adapter, "NumParams"), "2");
        EXPECT_EQ(Child(&adapter, "DetailTexture"), nullptr);
        proObject* child = Child(&adapter, "DiffuseTexture");
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(Text(child, "Width"), "8");
        EXPECT_EQ(Text(child, "Height"), "4");
        EXPECT_EQ(Text(child, "Pitch"), "32"); // 8 texels of 4 bytes
        EXPECT_EQ(Text(child, "SlicePitch"), "0");
        EXPECT_EQ(Text(child, "TextureFormat"), "eFMT_8888");
        EXPECT_EQ(Text(child, "TexturePool"), "eTEXPOOL_MANAGED");
        EXPECT_EQ(Text(child, "Name"), "");

        // Keeps the names of value changes and ignores other events. The names are copied into
        // strings, so they can be checked after the callback has returned.
        struct Seen : proObserver {
            void OnEvent(proObject*, int, int event, const char* name) override
            {
                if (event == proEventValueChanged)
                    names.push_back(name);
            }
            std::vector<std::string> names;
        } seen;
        child->AddObserver(&seen, 0);
        child->FindProperty("TextureFormat")->FromString(child, "eFMT_565");
        EXPECT_EQ(Text(child, "TextureFormat"), "eFMT_8888");
        // Without this check the loop below would pass on an empty list and prove nothing about
        // the announcement.
        ASSERT_FALSE(seen.names.empty());
        for (const std::string& name : seen.names)
            EXPECT_EQ(name, "TextureFormat");
        // The observer is declared after the adapter and so is destroyed before it. Detaching here
        // keeps the child from holding a pointer to a dead observer.
        child->DetachObservers();
    }
    // The adapter's scope has ended by now, so it doesn't outlive the instance it was pointed at.
    effect.Release();
}

} // namespace
