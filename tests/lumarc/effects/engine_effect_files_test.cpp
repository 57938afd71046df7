// The engine's own effect files under data/effects: each compiles for every
// profile it is built for, in one effect pool after the global effect and
// the lighting library, carries the parameters, semantics and annotations
// the engine reads, and its first technique draws on the software device.
#include "support/effects_fixture.h"
#include "support/engine_effect_files.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/shader_machine.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using efftest::EffectFileSet;

// One expected technique, compared by position with the technique of the same index in the file.
// The two modes are checked against the annotations "RenderMode" and "TransformMode"; an expected
// 0 still has to be written out in the file, because a missing annotation reads as -1.
struct TechniqueRow {
    const char* name;
    int renderMode;
    int transformMode;
    const char* vertexDecl; // null: the technique carries PhasePriorityKey instead
};

// One effect file and what it must contain. The technique list is exact in number, order and
// names, while the parameter list is one-sided: a listed name that is missing fails, an extra
// parameter in the file goes unnoticed.
struct EffectRow {
    const char* file;
    const char* phase; // the "Phase" string, null for none
    std::vector<TechniqueRow> techniques;
    std::vector<const char*> parameters; // names the engine looks up
};

// Compared with the file's "VertexDecl" annotation character for character, so the order of the
// elements and the single spaces between them count.
const char* const kQuadDecl = "position0 float3 diffuse d3dcolor tex0 float2";
const char* const kUIDecl = "position0 float3 diffuse d3dcolor tex0 float2 tex1 float2";

// The table that the compile, content and draw tests walk. Each row needs at least one technique,
// since the draw test reads techniques[0] without looking at the size. A new effect file is
// covered by those three tests once it has a row here.
const std::vector<EffectRow>& Effects()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid between tests.
    static const std::vector<EffectRow> rows = {
        {"LumGlobalEffect.fx",
         nullptr,
         {{"Global", 0, 0, "position0 float3"}},
         {"gWorldEyePos", "gFogEnable", "gFogDensity", "gFogColor", "gViewMatrix", "gProjectionMatrix",
          "gViewProjectionMatrix", "gInvViewProjectionMatrix", "gMaxWeightsPerVertex", "gGlobalEnvTexture",
          "gLogTexture", "gShadowDisplacement", "gModulateScale", "gTime", "WindowPosDepth", "ViewSizeDepthScale",
          "AlphaBlend", "WriteMask", "gDirLight", "gNumDirLights", "gHemiLight", "gNumHemiLights", "gPointLight",
          "gNumPointLights"}},
        {"LumViewBackground.fx",
         nullptr,
         {{"Background", 0, 0, "positiontl float4 diffuse d3dcolor tex0 float2"}},
         {"DiffuseTexture"}},
        {"LumUIDefault.fx",
         "UI",
         {{"UIDefault", 0, 0, kUIDecl}},
         {"UIPrimaryTexture", "UIMap0", "UIMap1", "UIMapExtents0", "UIMapExtents1"}},
        {"LumUIColoredRect.fx", "UI", {{"UIColoredRect", 0, 0, kUIDecl}}, {}},
        {"LumShadowProjection.fx",
         "Shadow",
         {{"ShadowVolume_Static", 0, 0, "position0 float3 normal0 float3"},
          {"ShadowVolume_Skinned", 0, 1, "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3"}},
         {"gWorldMatrix", "gWorldMatrixArray"}},
        {"LumAddShadowedLight.fx", nullptr, {{"AddShadowedLight", 0, 0, nullptr}}, {}},
        {"LumDiffMap.fx",
         "Opaque",
         {{"DiffMap_Static", 0, 0, "position0 float3 normal0 float3 tex0 float2"},
          {"DiffMap_Skinned", 0, 1,
           "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2"},
          {"DiffMap_StaticDeferred", 5, 0, "position0 float3 normal0 float3 tex0 float2"},
          {"DiffMap_SkinnedDeferred", 5, 1,
           "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2"},
          {"DiffMap_StaticCaster", 1, 0, "position0 float3 normal0 float3 tex0 float2"},
          {"DiffMap_SkinnedCaster", 1, 1,
           "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2"}},
         {"gWorldMatrix", "gWorldMatrixArray", "MatDiffuse", "MatAmbient", "MatEmissive", "MatSpecular",
          "DiffuseTexture", "Additive"}},
        {"MVOcclusionQuery.fx",
         "Translucent",
         {{"OcclusionQuery", 0, 0, "position0 float3"}},
         {"gWorldMatrix", "MatAmbient", "MatDiffuse", "MatEmissive", "ColorWriteEnableVal"}},
        {"MVMaterialNoMapStatic.fx",
         "Opaque",
         {{"MaterialNoMapStatic", 0, 0, "position0 float3"},
          {"MaterialNoMapInstanced", 0, 0, "position0 float3 tex1 float1"}},
         {"gWorldMatrix", "gWorldMatrixArray", "MatAmbient", "MatDiffuse", "MatEmissive"}},
        {"LumParticleSystemPoint.fx",
         "Translucent",
         {{"ParticlePoint", 0, 0, "position0 float3 diffuse d3dcolor"}},
         {"gWorldMatrix", "SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction"}},
        {"LumParticleSystemLine.fx",
         "Translucent",
         {{"ParticleLine", 0, 0, "position0 float3 diffuse d3dcolor"}},
         {"gWorldMatrix", "SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction"}},
        {"LumParticleSystem.fx",
         "Translucent",
         {{"ParticleSprite", 0, 0, "position0 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1"}},
         {"gWorldMatrix", "SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction", "DiffuseTexture"}},
        {"LumParticleSystemAligned.fx",
         "Translucent",
         {{"ParticleAligned", 0, 0,
           "position0 float3 position1 float3 blendweight float1 diffuse d3dcolor tex0 float1 tex1 float1 tex2 float1"}},
         {"gWorldMatrix", "SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction", "DiffuseTexture"}},
        {"LumParticleSystemOriented.fx",
         "Translucent",
         {{"ParticleOriented", 0, 0,
           "position0 float3 blendweight float1 diffuse d3dcolor tex0 float3 tex1 float1 tex2 float1 tex3 float1 "
           "tangent float3"}},
         {"gWorldMatrix", "SrcBlend", "DestBlend", "BlendOp", "FogColor", "FogIsEnabled", "Direction", "DiffuseTexture"}},
        {"MVTerrainClient.fx",
         "Terrain",
         {{"TerrainClient", 0, 0, "position0 float3 normal0 float3"},
          {"TerrainClientDeferred", 5, 0, "position0 float3 normal0 float3"},
          {"TerrainClientShadow", 1, 0, "position0 float3 normal0 float3"}},
         {"gWorldMatrix", "gAlphaTex", "gLayTex", "gAlphaMat", "gLayMat"}},
        {"MVFoliage.fx",
         "Flora",
         {{"Flora", 0, 0, "position0 float3"}, {"FloraDeferred", 5, 0, "position0 float3"},
          {"FloraShadow", 1, 0, "position0 float3"}},
         {"gWorldMatrix", "IsFading", "gStartFadeDist", "gFadeRate", "gSwayRate", "gSwayAmplitude",
          "gReferencePoint"}},
        // The water phase knows a water effect by "WaterReflectivity" and
        // binds its copy of the frame to "RefractionSurface"; the zone's
        // generator sets the look.
        {"MVWater.fx",
         "Water",
         {{"WaterRefracting", 0, 0, "position0 float3 normal0 float3 tex0 float2"},
          {"WaterPlain", 0, 0, "position0 float3 normal0 float3 tex0 float2"}},
         {"gWorldMatrix", "WaterReflectivity", "RefractionSurface", "WaterFacingReflectivity", "WaterDeepColor",
          "WaterSkyColor", "WaterTint"}},
        {"MVToolLine.fx",
         "Opaque",
         {{"ToolLine", 0, 0, "position0 float3"}, {"ToolLineOutline", 0, 0, "position0 float3"}},
         {"gWorldMatrix", "LineColor"}},
        {"MVAntiAlias.fx", nullptr, {{"AntiAlias", 0, 0, kQuadDecl}}, {"SceneTex"}},
        {"LumUIDebug.fx", nullptr, {{"UIDebug", 0, 0, kQuadDecl}}, {"DisplayMode", "Texture0"}},
        {"LumUIDeferred.fx", nullptr, {{"UIDeferred", 0, 0, kQuadDecl}}, {"DisplayBufferIndex", "AccumulationBuffer", "AccumulationBuffer2"}},
        // The lights of the deferred lighting: each with the parameters its
        // kind sends and the values the lighting phase binds by semantic.
        {"MVDirLight.fx",
         "DeferredLighting",
         {{"DirectionalLight", 5, 0, "position0 float3"}, {"DirectionalLightPlain", 0, 0, "position0 float3"}},
         {"LightColor", "LightBackColor", "LightDirection", "g_ShadowSoftness", "ProjToLightView", "Light2World",
          "GBuffer1", "ShadowMapTexture2D", "LIGHT_MULTIPLIER", "OO_LIGHT_MULTIPLIER"}},
        {"MVPlaneLight.fx",
         "DeferredLighting",
         {{"PlaneLight", 5, 0, "position0 float3"}, {"PlaneLightPlain", 0, 0, "position0 float3"}},
         {"LightDimensions", "LightFalloffVec", "LightColor", "LightBackColor", "LightIntensity", "g_ShadowSoftness",
          "Use_Globe", "Tex_Globe", "LightInvScale"}},
        {"MVPointLight.fx",
         "DeferredLighting",
         {{"PointLight", 5, 0, "position0 float3"}, {"PointLightPlain", 0, 0, "position0 float3"}},
         {"LightRange", "LightFalloff", "LightColor", "LightIntensity", "g_ShadowSoftness", "Use_Globe", "Tex_Globe",
          "ShadowMapTextureCube"}},
        {"MVSpotLight.fx",
         "DeferredLighting",
         {{"SpotLight", 5, 0, "position0 float3"}, {"SpotLightPlain", 0, 0, "position0 float3"}},
         {"LightRange", "LightFalloff", "LightColor", "LightIntensity", "g_ShadowSoftness", "Use_Globe", "Tex_Globe",
          "LightCosCone", "LightCosPenumbra", "LightProjDistance"}},
        {"MVHemiLight.fx",
         "DeferredLighting",
         {{"HemisphericLight", 5, 0, "position0 float3"}, {"HemisphericLightPlain", 0, 0, "position0 float3"}},
         {"TopColor", "BottomColor"}},
        {"MVHDRComposite.fx", nullptr, {{"Composite", 5, 0, "position0 float3"}, {"CompositeNormal", 0, 0, "position0 float3"}},
         {"AccumulationBuffer", "AccumulationBuffer2", "GlowBuffer", "AccumulationHalfPixelSize", "LIGHT_MULTIPLIER"}},
        {"PhaseOpaque.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        {"PhaseShadow.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        {"PhaseTranslucent.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        {"PhaseUI.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        {"PhaseSky.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        {"PhaseAdditive.fx", nullptr, {{"Phase", 0, 0, nullptr}}, {}},
        // The sky's layers: their tint and opacity, and the value the sky
        // phase turns blending on with.
        {"MVSkyLayer.fx",
         "Sky",
         {{"SkyLayer", 0, 0, "position0 float3 tex0 float2"}},
         {"gWorldMatrix", "MatDiffuse", "MatEmissive", "AlphaBlendEnable", "DiffuseTexture"}},
    };
    return rows;
}

// Reads an integer annotation of a technique or pass. Callers pass -1 as the fallback, a value
// that no row expects, so that a missing annotation cannot be mistaken for one that is present and
// 0.
int IntAnnotation(ID3DXEffect* fx, D3DXHANDLE object, const char* name, int fallback)
{
    D3DXHANDLE a = fx->GetAnnotationByName(object, name);
    int v = fallback;
    // GetValue deals in raw bytes and not in converted numbers, which is why integers and floats
    // have separate readers. After a failed read the fallback is put back, so nothing depends on
    // what the call left in v.
    if (a && FAILED(fx->GetValue(a, &v, sizeof v)))
        v = fallback;
    return v;
}

// The float counterpart of IntAnnotation. Its results are compared with plain equality, which
// works because the expected values, such as 1.5 and 2.5, are exact in binary.
float FloatAnnotation(ID3DXEffect* fx, D3DXHANDLE object, const char* name, float fallback)
{
    D3DXHANDLE a = fx->GetAnnotationByName(object, name);
    float v = fallback;
    if (a && FAILED(fx->GetValue(a, &v, sizeof v)))
        v = fallback;
    return v;
}

// Gives null both for a missing annotation and for one that cannot be read as a string. The text
// belongs to the effect: the caller must not free it, nor use it after the effect has gone.
const char* StringAnnotation(ID3DXEffect* fx, D3DXHANDLE object, const char* name)
{
    D3DXHANDLE a = fx->GetAnnotationByName(object, name);
    const char* s = nullptr;
    if (!a || FAILED(fx->GetString(a, &s)))
        return nullptr;
    return s;
}

// Gives each test a device from the base fixture and a place for its effects. The tests build the
// set themselves, because the profile is chosen when the set is constructed.
class EngineEffectFiles : public efftest::DeviceFixture {
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so that the shader machine is already in place when the
        // device fixture starts.
        mvsh::InstallMachine();
        DeviceFixture::SetUp();
    }
    void TearDown() override
    {
        // The effects were created on the fixture's device, so they go before it does. This also
        // covers a test that a failed ASSERT has left early, with its set still filled.
        set.reset();
        DeviceFixture::TearDown();
    }
    // Empty until a test fills it. The effect pointers handed out by Load and the global member
    // are used without being released by the tests, so they must not be used once the set is
    // reset.
    std::unique_ptr<EffectFileSet> set;
};

// Compiles the whole table once per profile, each time in a new set, so no effect or shared value
// of one profile is carried into the next.
TEST_F(EngineEffectFiles, EveryFileCompilesForEveryProfileItIsBuiltFor)
{
    for (int profile : efftest::kBuiltProfiles) {
        SCOPED_TRACE(profile);
        set = std::make_unique<EffectFileSet>(dev, profile);
        // Has to succeed before any row is loaded, as the other effects build on the library and
        // the global effect. A failure here ends the test, and the remaining profiles are not
        // tried.
        ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
        for (const EffectRow& row : Effects()) {
            SCOPED_TRACE(row.file);
            // An expectation and not an assertion, so that one run names every file that fails to
            // compile, with the profile and file given by the two traces.
            EXPECT_NE(set->Load(row.file), nullptr) << set->errors;
        }
        // Frees this profile's effects before the next set exists. Without it, the assignment at
        // the top of the loop would construct the new set first and destroy the old one
        // afterwards, leaving both alive for a while.
        set.reset();
    }
}

// Holds each file against its row in the table. One profile is enough here, because the names,
// annotations and parameters are looked at and not the compiled shaders.
TEST_F(EngineEffectFiles, TechniquesPhasesAndParametersAreThoseTheEngineReads)
{
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    for (const EffectRow& row : Effects()) {
        SCOPED_TRACE(row.file);
        ID3DXEffect* fx = set->Load(row.file);
        ASSERT_NE(fx, nullptr) << set->errors;
        D3DXEFFECT_DESC desc = {};
        ASSERT_EQ(fx->GetDesc(&desc), D3D_OK);
        // Must stop the test on a mismatch, because the loop below uses the file's count to index
        // the row's list. For LumDiffMap.fx both sides are 6.
        ASSERT_EQ(desc.Techniques, row.techniques.size());
        for (UINT t = 0; t < desc.Techniques; ++t) {
            const TechniqueRow& want = row.techniques[t];
            D3DXHANDLE h = fx->GetTechnique(t);
            D3DXTECHNIQUE_DESC td = {};
            ASSERT_EQ(fx->GetTechniqueDesc(h, &td), D3D_OK);
            EXPECT_STREQ(td.Name, want.name);
            EXPECT_EQ(IntAnnotation(fx, h, "RenderMode", -1), want.renderMode) << want.name;
            EXPECT_EQ(IntAnnotation(fx, h, "TransformMode", -1), want.transformMode) << want.name;
            const char* decl = StringAnnotation(fx, h, "VertexDecl");
            // A technique takes one of two forms. With a declaration in the row, the text must
            // match exactly; without one, as for the phase files and LumAddShadowedLight.fx, the
            // annotation must be absent and a priority key present instead.
            if (want.vertexDecl) {
                ASSERT_NE(decl, nullptr) << want.name;
                EXPECT_STREQ(decl, want.vertexDecl);
            } else {
                EXPECT_EQ(decl, nullptr);
                EXPECT_NE(fx->GetAnnotationByName(h, "PhasePriorityKey"), nullptr) << want.name;
            }
            // Asks whether the device can run the technique, which compiling alone does not show.
            EXPECT_EQ(fx->ValidateTechnique(h), D3D_OK) << want.name;
            // Other tests take pass 0 without asking how many there are, so a technique with no
            // passes has to fail.
            EXPECT_GE(td.Passes, 1u);
        }
        // "Phase" is a top-level string parameter and not an annotation, hence the lookup with a
        // null parent. A row with a null phase demands that the parameter is absent; an empty
        // string in the file would fail.
        D3DXHANDLE phase = fx->GetParameterByName(nullptr, "Phase");
        if (row.phase) {
            const char* text = nullptr;
            ASSERT_NE(phase, nullptr);
            ASSERT_EQ(fx->GetString(phase, &text), D3D_OK);
            EXPECT_STREQ(text, row.phase);
        } else {
            EXPECT_EQ(phase, nullptr);
        }
        for (const char* name : row.parameters)
            EXPECT_NE(fx->GetParameterByName(nullptr, name), nullptr) << name;
    }
    // The tools bind marker and ground textures by semantic, not by name.
    ID3DXEffect* material = set->Load("LumDiffMap.fx");
    ASSERT_NE(material, nullptr);
    // Both lookups must arrive at the same handle. Two failed lookups would be equal as well, both
    // being null, so the check that follows is needed to give this one its meaning.
    EXPECT_EQ(material->GetParameterBySemantic(nullptr, "DiffuseMap"),
              material->GetParameterByName(nullptr, "DiffuseTexture"));
    EXPECT_NE(material->GetParameterBySemantic(nullptr, "DiffuseMap"), nullptr);
}

// The global effect's values are shared with every effect of the pool, in
// the shapes its users write: the eye position as three floats, the
// matrices whole, the light records as the lights pack them.
TEST_F(EngineEffectFiles, GlobalParametersAreSharedInTheShapesTheirWritersUse)
{
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    ID3DXEffect* fx = set->global;
    // The expected description of one parameter. The element count is 0 for a parameter that is
    // not an array, while an array of one counts as 1, as gHemiLight does; the byte count covers
    // all elements together.
    struct Shape {
        const char* name;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT elements;
        UINT bytes;
    };
    // Most matrices hold 16 floats, 64 bytes, but gViewMatrix holds 12, which makes 48. A
    // directional light is 4 + 3 + 1 = 8 floats, 32 bytes, so the array of four takes 128. A
    // change to a record in the shader must be matched by the code that packs it.
    const Shape shapes[] = {
        {"gWorldEyePos", D3DXPC_VECTOR, D3DXPT_FLOAT, 0, 12},
        {"gFogEnable", D3DXPC_SCALAR, D3DXPT_BOOL, 0, 4},
        {"gFogDensity", D3DXPC_SCALAR, D3DXPT_FLOAT, 0, 4},
        {"gFogColor", D3DXPC_VECTOR, D3DXPT_FLOAT, 0, 16},
        {"gViewMatrix", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 0, 48},
        {"gProjectionMatrix", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 0, 64},
        {"gViewProjectionMatrix", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 0, 64},
        {"gInvViewProjectionMatrix", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 0, 64},
        {"gMaxWeightsPerVertex", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
        {"gGlobalEnvTexture", D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 0, 0},
        {"gLogTexture", D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 0, 0},
        {"gShadowDisplacement", D3DXPC_SCALAR, D3DXPT_FLOAT, 0, 4},
        {"gModulateScale", D3DXPC_SCALAR, D3DXPT_FLOAT, 0, 4},
        {"gTime", D3DXPC_SCALAR, D3DXPT_FLOAT, 0, 4},
        {"WindowPosDepth", D3DXPC_VECTOR, D3DXPT_FLOAT, 0, 16},
        {"ViewSizeDepthScale", D3DXPC_VECTOR, D3DXPT_FLOAT, 0, 16},
        {"AlphaBlend", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
        {"WriteMask", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
        // Directional: colour (4), direction (3), TanTheta; hemispheric: two
        // colours; point: position, range, colour, ambient and four scalars.
        {"gDirLight", D3DXPC_STRUCT, D3DXPT_VOID, 4, 4 * 32},
        {"gHemiLight", D3DXPC_STRUCT, D3DXPT_VOID, 1, 1 * 32},
        {"gPointLight", D3DXPC_STRUCT, D3DXPT_VOID, 8, 8 * 64},
        {"gNumDirLights", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
        {"gNumHemiLights", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
        {"gNumPointLights", D3DXPC_SCALAR, D3DXPT_INT, 0, 4},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        D3DXHANDLE h = fx->GetParameterByName(nullptr, s.name);
        ASSERT_NE(h, nullptr);
        D3DXPARAMETER_DESC d = {};
        ASSERT_EQ(fx->GetParameterDesc(h, &d), D3D_OK);
        EXPECT_EQ(d.Class, s.cls);
        EXPECT_EQ(d.Type, s.type);
        EXPECT_EQ(d.Elements, s.elements);
        // Textures have no plain value to measure, so the zeros in their rows are not compared.
        if (s.cls != D3DXPC_OBJECT) {
            EXPECT_EQ(d.Bytes, s.bytes);
        }
        // Without the shared flag each effect would have its own copy, and a value set on the
        // global effect would not reach the others. Only this bit is tested; further flags are
        // allowed.
        EXPECT_TRUE(d.Flags & D3DX_PARAMETER_SHARED);
    }
    float scale = 0;
    // D3DX_DEFAULT as the size stands for the parameter's whole size, so the destination must be
    // at least that large. This test has not written the value, so what comes back is the initial
    // one.
    ASSERT_EQ(fx->GetValue(fx->GetParameterByName(nullptr, "gModulateScale"), &scale, D3DX_DEFAULT), D3D_OK);
    EXPECT_EQ(scale, 0.5f);
    int mask = 0;
    ASSERT_EQ(fx->GetValue(fx->GetParameterByName(nullptr, "WriteMask"), &mask, D3DX_DEFAULT), D3D_OK);
    EXPECT_EQ(mask, 15);

    // One value set on the global effect is what another effect of the pool reads.
    ID3DXEffect* ui = set->Load("LumUIDefault.fx");
    ASSERT_NE(ui, nullptr) << set->errors;
    const float pos[4] = {3, 4, 5, 0};
    // Written through the global effect after the other one has been loaded, then read back
    // through the other. Each effect is asked for its own handle, since a handle belongs to the
    // effect that gave it.
    ASSERT_EQ(fx->SetValue(fx->GetParameterByName(nullptr, "WindowPosDepth"), pos, D3DX_DEFAULT), D3D_OK);
    float seen[4] = {};
    ASSERT_EQ(ui->GetValue(ui->GetParameterByName(nullptr, "WindowPosDepth"), seen, D3DX_DEFAULT), D3D_OK);
    EXPECT_EQ(std::memcmp(seen, pos, sizeof pos), 0);
}

// Phase effects: the priority key on the technique, the sort mode,
// behaviour and depth range on the pass.
TEST_F(EngineEffectFiles, PhaseEffectsCarryTheirPriorityAndPassRecords)
{
    // The annotations expected of one phase file. Rows that leave minZ out expect 0; the upper end
    // of the range is 1 for every row and so has no field.
    struct PhaseRow {
        const char* file;
        float priority;
        int primSort, passBehavior;
        float minZ = 0.0f;
    };
    // PS_FASTEST 0, PS_BACKTOFRONT 1, PS_NONE 3; PB_OPAQUE 0, PB_TRANSLUCENT 1, PB_SHADOWVOLUME 3.
    const PhaseRow rows[] = {
        {"PhaseOpaque.fx", 1.0f, 0, 0},
        {"PhaseShadow.fx", 1.5f, 3, 3},
        {"PhaseTranslucent.fx", 3.0f, 1, 1},
        {"PhaseUI.fx", 10.0f, 3, 1},
        // Before the translucent phase, at the far end of the depth range.
        {"PhaseSky.fx", 2.5f, 3, 1, 1.0f},
        // After the translucent phase: glows, which add in any order.
        {"PhaseAdditive.fx", 3.5f, 0, 1},
    };
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    for (const PhaseRow& row : rows) {
        SCOPED_TRACE(row.file);
        ID3DXEffect* fx = set->Load(row.file);
        ASSERT_NE(fx, nullptr) << set->errors;
        D3DXHANDLE t = fx->GetTechnique(0);
        EXPECT_EQ(FloatAnnotation(fx, t, "PhasePriorityKey", -1), row.priority);
        // The remaining values sit on the pass. Asked of the technique, they would come back as
        // the fallback of -1 and fail.
        D3DXHANDLE p = fx->GetPass(t, 0);
        EXPECT_EQ(IntAnnotation(fx, p, "PrimSort", -1), row.primSort);
        EXPECT_EQ(IntAnnotation(fx, p, "PassBehavior", -1), row.passBehavior);
        EXPECT_EQ(FloatAnnotation(fx, p, "MinZ", -1), row.minZ);
        EXPECT_EQ(FloatAnnotation(fx, p, "MaxZ", -1), 1.0f);
    }
    // The light passes of the material say how many lights of each kind they
    // take; the global and shadowed-light passes only set states (PF_STATEONLY 2).
    ID3DXEffect* diff = set->Load("LumDiffMap.fx");
    ASSERT_NE(diff, nullptr) << set->errors;
    D3DXHANDLE pass = diff->GetPass(diff->GetTechnique(0), 0);
    // The three counts, 4, 1 and 8, equal the lengths of gDirLight, gHemiLight and gPointLight in
    // the global effect. They have to change together, or a pass would announce more lights than
    // the shared arrays can hold.
    EXPECT_EQ(IntAnnotation(diff, pass, "LightCount_Directional", -1), 4);
    EXPECT_EQ(IntAnnotation(diff, pass, "LightCount_Hemispheric", -1), 1);
    EXPECT_EQ(IntAnnotation(diff, pass, "LightCount_Point", -1), 8);
    EXPECT_EQ(IntAnnotation(set->global, set->global->GetPass(set->global->GetTechnique(0), 0), "PassFlags", -1), 2);
    ID3DXEffect* shadowed = set->Load("LumAddShadowedLight.fx");
    ASSERT_NE(shadowed, nullptr) << set->errors;
    EXPECT_EQ(IntAnnotation(shadowed, shadowed->GetPass(shadowed->GetTechnique(0), 0), "PassFlags", -1), 2);
}

// Every effect's first technique draws a quad once without a failure.
TEST_F(EngineEffectFiles, FirstTechniqueOfEveryEffectDraws)
{
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    for (const EffectRow& row : Effects()) {
        SCOPED_TRACE(row.file);
        ID3DXEffect* fx = set->Load(row.file);
        ASSERT_NE(fx, nullptr) << set->errors;
        ASSERT_EQ(fx->SetTechnique(fx->GetTechnique(0)), D3D_OK);
        // Techniques without a declaration of their own are drawn with bare positions, so that
        // phase and state-only effects are run through a draw as well.
        const char* decl = row.techniques[0].vertexDecl;
        EXPECT_EQ(efftest::DrawQuadWith(dev, fx, decl ? decl : "position0 float3"), D3D_OK);
    }
}

// A coloured rectangle of the user interface lands on the window pixels it
// names: with the target's scale (2 / 64, -2 / 64) and the window at (8, 4),
// a rectangle from (4, 6) to (20, 22) covers pixels 12..27 across and 10..25
// down, in its own colour.
TEST_F(EngineEffectFiles, UIColoredRectCoversTheWindowPixelsItNames)
{
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    ID3DXEffect* fx = set->Load("LumUIColoredRect.fx");
    ASSERT_NE(fx, nullptr) << set->errors;
    ID3DXEffect* global = set->global;
    // In Direct3D 9 pixel centres lie at whole coordinates, so the half pixel taken off puts the
    // edges between centres. Across, 4 + 8 - 0.5 = 11.5 and 20 + 8 - 0.5 = 27.5, which takes in
    // centres 12 to 27; down, 9.5 and 25.5 take in 10 to 25.
    const float posDepth[4] = {8 - 0.5f, 4 - 0.5f, 0, 0};
    // Clip space is 2 units wide over 64 pixels, hence 2 / 64. The vertical scale is negative
    // because window rows count downwards while clip y points up.
    const float scale[4] = {2.0f / 64, -2.0f / 64, 0, 1};
    // Both values are set on the global effect and reach the rectangle's effect through the pool.
    ASSERT_EQ(global->SetValue(global->GetParameterByName(nullptr, "WindowPosDepth"), posDepth, D3DX_DEFAULT), D3D_OK);
    ASSERT_EQ(global->SetValue(global->GetParameterByName(nullptr, "ViewSizeDepthScale"), scale, D3DX_DEFAULT),
              D3D_OK);
    const uint32_t colour = 0xFF336699u;
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
    ASSERT_EQ(efftest::DrawUIRect(dev, fx, 4, 6, 20, 22, colour), D3D_OK);
    const std::vector<uint32_t> px = efftest::ReadBackBuffer(dev);
    ASSERT_EQ(px.size(), 64u * 64u);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The upper bounds are exclusive: 8 + 4 = 12 up to 8 + 20 = 28 across, and 4 + 6 = 10
            // up to 4 + 22 = 26 down.
            const bool inside = x >= 12 && x < 28 && y >= 10 && y < 26;
            // The mask drops alpha, so the opaque black of the clear compares as 0. An assertion
            // is used so that a misplaced rectangle gives one message and not thousands.
            ASSERT_EQ(px[y * 64 + x] & 0xFFFFFFu, inside ? colour & 0xFFFFFFu : 0u) << x << "," << y;
        }
}

} // namespace

// The occlusion boxes write colour only when "ColorWriteEnableVal" asks:
// with 0 the quad leaves the cleared target as it was, with 15 it shows in
// its red (diffuse plus emissive, saturated).
TEST_F(EngineEffectFiles, OcclusionBoxesWriteColourOnlyWhenAsked)
{
    set = std::make_unique<EffectFileSet>(dev, efftest::kBuiltProfiles[0]);
    ASSERT_TRUE(set->LoadLibraryAndGlobal()) << set->errors;
    ID3DXEffect* fx = set->Load("MVOcclusionQuery.fx");
    ASSERT_NE(fx, nullptr) << set->errors;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The view-projection matrix is shared and set on the global effect; the world matrix is the
    // effect's own. With both as identities, the quad's positions are already clip coordinates.
    ASSERT_EQ(set->global->SetMatrix(set->global->GetParameterByName(nullptr, "gViewProjectionMatrix"), &identity),
              D3D_OK);
    ASSERT_EQ(fx->SetMatrix(fx->GetParameterByName(nullptr, "gWorldMatrix"), &identity), D3D_OK);
    ASSERT_EQ(fx->SetTechnique(fx->GetTechnique(0)), D3D_OK);
    // The first row expects the clear colour, the second the effect's red. No material colour is
    // set in this test, so the red comes from the values the effect starts with.
    struct Row {
        int colourWrites;
        uint32_t pixel;
    } rows[] = {{0, 0xFF102030u}, {15, 0xFFFF0000u}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.colourWrites);
        // Colour and depth are both cleared for each row, so neither the picture nor the depth
        // left by the first draw can affect the second.
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0), D3D_OK);
        ASSERT_EQ(fx->SetInt(fx->GetParameterByName(nullptr, "ColorWriteEnableVal"), row.colourWrites), D3D_OK);
        ASSERT_EQ(dev->BeginScene(), D3D_OK);
        // Does not end the test on failure, so that EndScene still closes the scene opened above.
        EXPECT_EQ(efftest::DrawQuadWith(dev, fx, "position0 float3"), D3D_OK);
        dev->EndScene();
        const std::vector<uint32_t> pixels = efftest::ReadBackBuffer(dev);
        // With no pixels the comparison below would be 0 against 0 and would pass without having
        // checked anything.
        ASSERT_FALSE(pixels.empty());
        // Every pixel must match, alpha included, which for the second row also requires the quad
        // to fill the whole target. The cast matches the signed type that std::count returns.
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), row.pixel), std::ptrdiff_t(pixels.size()));
    }
}
