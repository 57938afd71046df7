// Techniques, passes and the parameter table read from effect annotations,
// and the drawing calls over the active-effect slots.
#include "support/device_effect_fixture.h"

#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxStreamState.h"

#include <cstring>

namespace {

// A vertex and a pixel program every technique below can use.
const char kPrograms[] = R"(
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS() : COLOR { return 1; }
)";
// The body of an ordinary shader pass. It refers to VS and PS by name, so an effect text that uses
// it has to contain kPrograms as well.
const char kShaders[] = "VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS();";

// `technique name <annotations> { pass P0 { shaders } }`.
std::string Technique(const std::string& name, const std::string& annotations,
                      const std::string& decl = "string VertexDecl = \"position0 float3\";")
{
    // The declaration is a separate argument because a technique without one normally fails to
    // load. A test of that rule passes an empty string to leave it out.
    return "technique " + name + " < " + decl + " " + annotations + " > { pass P0 { " + kShaders + " } }\n";
}

std::vector<std::string> Names(const std::vector<effTechnique*>& list)
{
    std::vector<std::string> names;
    for (auto* t : list)
        names.push_back(t->name);
    return names;
}

// These two callbacks return null because the tests register light types for their names and their
// order alone; no light is created through them.
gfxLightImpl* NoLight(int) { return nullptr; }
D3DXHANDLE NoInit() { return nullptr; }

class Techniques : public efftest::EffectFixture {};

// RenderMode 7 and -2, TransformMode 9 and TechniqueMode 5 are outside their ranges and each
// counts as the first mode. "Seven", "MinusTwo" and "ModeFive" therefore share one list, in file
// order, while the techniques with valid modes go to their own lists.
TEST_F(Techniques, ModesOutOfRangeCountAsTheFirstList)
{
    const std::string source = std::string(kPrograms) + Technique("Seven", "int RenderMode = 7;") +
                               Technique("MinusTwo", "int RenderMode = -2; int TransformMode = 9;") +
                               Technique("Shadow", "int RenderMode = RM_SHADOWMAP; int TransformMode = TM_SKINNING;") +
                               Technique("ModeFive", "int TechniqueMode = 5;") +
                               Technique("Two", "int TechniqueMode = TEM_TWO;");
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    EXPECT_EQ(Names(effect.GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_ONE)),
              (std::vector<std::string>{"Seven", "MinusTwo", "ModeFive"}));
    EXPECT_EQ(Names(effect.GetTechniqueList(RM_SHADOWMAP, TM_SKINNING, TEM_ONE)), std::vector<std::string>{"Shadow"});
    EXPECT_EQ(Names(effect.GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_TWO)), std::vector<std::string>{"Two"});
}

// A cell is one combination of render, transform and technique mode, and the first GroupID met in
// it decides which group stays. G1 claims the normal cell for group 1, so G2 is dropped there.
// NoGroup has no id and is kept. G2Shadow is the first in the shadow-map cell, so group 2 wins
// there, and G1Again opens the cell of the second technique mode. With AllTechniqueGroups set,
// nothing is filtered.
TEST_F(Techniques, GroupFilterKeepsTheFirstGroupOfEachCell)
{
    const std::string source = std::string(kPrograms) + Technique("G1", "int GroupID = 1;") +
                               Technique("G2", "int GroupID = 2;") + Technique("NoGroup", "") +
                               Technique("G2Shadow", "int GroupID = 2; int RenderMode = RM_SHADOWMAP;") +
                               Technique("G1Again", "int GroupID = 1; int TechniqueMode = TEM_TWO;");
    for (int all = 0; all < 2; ++all) {
        effDeviceServices::Get().settings.AllTechniqueGroups = uint8_t(all);
        // The filter acts while the effect is loaded, so each value of the setting needs a newly
        // loaded effect.
        effDeviceEffect effect;
        ASSERT_EQ(LoadSource(effect, source), 0);
        std::vector<std::string> loaded;
        for (auto& t : effect.GetTechniques())
            loaded.push_back(t.name);
        const std::vector<std::string> expected =
            all ? std::vector<std::string>{"G1", "G2", "NoGroup", "G2Shadow", "G1Again"}
                : std::vector<std::string>{"G1", "NoGroup", "G2Shadow", "G1Again"};
        EXPECT_EQ(loaded, expected) << "AllTechniqueGroups " << all;
    }
}

// The two techniques with factor 2.0 have to keep their file order, so the ordering must be
// stable. "Half" comes first in the file and last in the list.
TEST_F(Techniques, ListsOrderByComplexityHighestFirstThenFileOrder)
{
    const std::string source = std::string(kPrograms) + Technique("Half", "float ComplexityFactor = 0.5;") +
                               Technique("TwoFirst", "float ComplexityFactor = 2.0;") +
                               Technique("One", "float ComplexityFactor = 1.0;") +
                               Technique("TwoSecond", "float ComplexityFactor = 2.0;");
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    EXPECT_EQ(Names(effect.GetTechniqueList(RM_NORMAL, TM_STATIC, TEM_ONE)),
              (std::vector<std::string>{"TwoFirst", "TwoSecond", "One", "Half"}));
}

// A technique needs either a VertexDecl or a PhasePriorityKey. With the key alone it loads with an
// empty declaration and no shader inputs. With neither, the whole load fails, not just that
// technique, and both the missing property and the failed parse are reported.
TEST_F(Techniques, VertexDeclarationRules)
{
    struct Case {
        const char* what;
        std::string annotations;
        int result;
        int elements;
    };
    const Case cases[] = {
        {"declaration", "string VertexDecl = \"position0 float3, normal float3; tex0 float2\";", 0, 3},
        {"phase key instead", "int PhasePriorityKey = 3;", 0, 0},
        {"neither", "", -1, 0},
    };
    for (const Case& c : cases) {
        reports.Clear();
        effDeviceEffect effect;
        // The empty third argument takes away the default declaration, so the row's annotations
        // stand alone.
        EXPECT_EQ(LoadSource(effect, std::string(kPrograms) + Technique("T", c.annotations, "")), c.result) << c.what;
        if (c.result == 0) {
            const effTechnique& t = effect.GetTechniques().at(0);
            EXPECT_EQ(t.vertexDecl.GetElementCount(), c.elements) << c.what;
            EXPECT_EQ(t.NumShaderInputs, c.elements) << c.what;
        } else {
            EXPECT_EQ(reports.Count("Vertex DECL property not found in effect:\n" + assId("test.fx").ToString()), 1);
            EXPECT_EQ(reports.Count("Failed Parsing the effect"), 1);
        }
    }
}

// The text is a series of usage and type pairs, parted by spaces, commas, semicolons or line ends,
// with case ignored. Some words stand for a usage plus an index: "specular" is COLOR 1 and
// "bitangent" is TANGENT 1.
TEST(VertexDeclText, ItemsUsagesAndOffsets)
{
    struct Element {
        WORD offset;
        BYTE type, usage, index;
    };
    struct Case {
        const char* text;
        int result;
        std::vector<Element> elements;
    };
    // In the second row the position takes 12 bytes and the normal another 12, so the texture
    // coordinate starts at 24. The rows that return -1 stop at the first bad item and keep the
    // elements before it: an unknown usage such as "tangent1" after a valid position leaves one
    // element, while a bad or missing type on the first item leaves none.
    const Case cases[] = {
        {"position0 float3", 0, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}}},
        {"position float3,normal float3\ntex0 float2", 0,
         {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
          {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
          {24, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}}},
        {"PositionTL float4 diffuse D3DCOLOR specular d3dcolor tex3 SHORT2", 0,
         {{0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0},
          {16, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
          {20, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
          {24, D3DDECLTYPE_SHORT2, D3DDECLUSAGE_TEXCOORD, 3}}},
        {"bitangent float3;tangent float3\r\nbinormal float3 blendweight float4 blendindices ubyte4 psize float1 "
         "color2 short4",
         0,
         {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 1},
          {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0},
          {24, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0},
          {36, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 0},
          {52, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0},
          {56, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0},
          {60, D3DDECLTYPE_SHORT4, D3DDECLUSAGE_COLOR, 2}}},
        {"position0 float3 tangent1 float3", -1, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0}}},
        {"normal float3 weird float2", -1, {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0}}},
        {"normal float5", -1, {}},
        {"normal", -1, {}},
    };
    for (const Case& c : cases) {
        // A new Reports for each row starts the error count at zero, so a failing row has to
        // produce exactly one error of its own.
        efftest::Reports reports;
        effVertexDecl decl;
        EXPECT_EQ(effDeviceEffect::ParseVertexDecl(c.text, decl), c.result) << c.text;
        ASSERT_EQ(decl.GetElementCount(), int(c.elements.size())) << c.text;
        // Declarations keep their elements in the layout's canonical order,
        // so each expected element is looked up by usage and index.
        uint32_t bytes = 0;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const D3DVERTEXELEMENT9* e = decl.FindElement(c.elements[i].index, c.elements[i].usage);
            ASSERT_NE(e, nullptr) << c.text << " #" << i;
            EXPECT_EQ(e->Stream, 0) << c.text;
            EXPECT_EQ(e->Type, c.elements[i].type) << c.text << " #" << i;
            bytes += effVertexDecl::GetTypeSize(e->Type);
        }
        EXPECT_EQ(decl.GetVertexSize(), bytes) << c.text;
        // Offsets are compared only for valid rows of two or three elements, whose text already
        // follows the canonical order. In the longer rows the elements may be moved, so the
        // offsets in the table describe the text and not the stored layout; usage, type and total
        // size are still checked there.
        if (c.elements.size() > 1 && c.elements.size() <= 3 && c.result == 0) {
            for (size_t i = 0; i < c.elements.size(); ++i) {
                EXPECT_EQ(decl.GetElements()[i].Offset, c.elements[i].offset) << c.text << " #" << i;
            }
        }
        if (c.result < 0) {
            EXPECT_EQ(reports.AtLeast(corLevelError), 1) << c.text;
        }
    }
    efftest::Reports reports;
    effVertexDecl decl;
    // Null text is refused with one report of its own and does not reach the item parser.
    EXPECT_EQ(effDeviceEffect::ParseVertexDecl(nullptr, decl), -1);
    EXPECT_EQ(reports.Count("Failure to find Vertex Decleration element in SFX."), 1);
    // Layouts a stored 'DECL' can hold: at most 64 elements, none starting
    // past byte 255. Anything larger is refused whole: an empty declaration.
    auto repeat = [](const char* item, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += item;
        return text;
    };
    // The last of 16 float4 starts at 15 * 16 = 240, and the last of 64 float1 at 63 * 4 = 252, so
    // both fit. One more float1 breaks the element limit at 65, while a float1 after 16 float4 is
    // only the 17th element but would start at 256. The 4098 float4 add up to 65568 bytes, which
    // would wrap to 32 in a 16-bit offset.
    const struct {
        const char* name;
        std::string text;
        int result, elements, lastOffset;
    } sizes[] = {
        {"16 float4", repeat("tex float4 ", 16), 0, 16, 240},
        {"64 float1", repeat("tex float1 ", 64), 0, 64, 252},
        {"65 float1", repeat("tex float1 ", 65), -1, 0, 0},
        {"16 float4 and a float1", repeat("tex float4 ", 16) + "psize float1", -1, 0, 0},
        {"4098 float4", repeat("tex float4 ", 4098), -1, 0, 0},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.name);
        efftest::Reports sized;
        effVertexDecl d;
        EXPECT_EQ(effDeviceEffect::ParseVertexDecl(c.text.c_str(), d), c.result);
        ASSERT_EQ(d.GetElementCount(), c.elements);
        if (c.result == 0) {
            // The last offset proves that the elements are packed without gaps right up to the
            // limit.
            EXPECT_EQ(d.GetElements()[c.elements - 1].Offset, c.lastOffset);
            EXPECT_EQ(sized.AtLeast(corLevelError), 0);
        } else {
            EXPECT_EQ(sized.Count("Vertex declaration of more than 64 elements or past 255 bytes."), 1);
        }
    }
}

TEST_F(Techniques, PassFlagRules)
{
    gfxLightImplFactory lights;
    // The order of registration gives each type its index in lightSupport, lightCount and
    // lightPass: Directional 0, Hemispheric 1, Point 2. The types have to be registered before the
    // load, because the LightCount_ and LightSupport_ annotations are matched by these names.
    lights.Register("Directional", NoLight, NoInit, nullptr, nullptr);
    lights.Register("Hemispheric", NoLight, NoInit, nullptr, nullptr);
    lights.Register("Point", NoLight, NoInit, nullptr, nullptr);
    const std::string fixed = "FogEnable = false;";
    const std::string source =
        std::string(kPrograms) +
        // A fixed-function first pass gets lighting and required.
        "technique Fixed < string VertexDecl = \"position0 float3\"; > { pass P0 { " + fixed + " } }\n"
        // Shaders: a pass without light counts is required; Point lights make it lighting and variable,
        // unless LightSupport_ says otherwise.
        "technique Lit < string VertexDecl = \"position0 float3\"; > {\n"
        "  pass P0 { " + kShaders + " }\n"
        "  pass P1 < int LightCount_Point = 2; > { " + kShaders + " }\n"
        "  pass P2 < int LightCount_Point = 1; int LightSupport_Point = LS_FILL; > { " + kShaders + " }\n"
        "  pass P3 < int PassFlags = PF_REPEATABLE + PF_CONTINUED; int LightCount_Directional = 1; > { " +
        kShaders + " }\n"
        "  pass P4 < int PassFlags = PF_REPEATABLE; int LightCount_Directional = 4; > { " + kShaders + " }\n"
        "  pass P5 < int PassFlags = PF_SHADOWED; int LightCount_Hemispheric = 1; > { " + kShaders + " }\n"
        "}\n";
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    const effTechnique& f = effect.GetTechniques().at(0);
    // A pass that sets no shader makes the technique fixed-function; here its one state is
    // FogEnable.
    EXPECT_TRUE(f.FixedPipeline);
    EXPECT_EQ(f.passes.at(0).PassFlags, PF_LIGHTING | PF_REQUIRED);

    const effTechnique& t = effect.GetTechniques().at(1);
    EXPECT_FALSE(t.FixedPipeline);
    ASSERT_EQ(t.passes.size(), 6u);
    struct Expect {
        int flags;
        int support[3]; // Directional, Hemispheric, Point
    };
    // A type without a light count stays LS_EXACT. A count turns it into LS_VARIABLE unless the
    // pass names a support mode, as P2 does with LS_FILL. Having a count also replaces PF_REQUIRED
    // with PF_LIGHTING. P3 asks for two flags that exclude each other, so PF_REPEATABLE is
    // dropped, PF_CONTINUED stays and a report is made.
    const Expect expect[] = {
        {PF_REQUIRED, {LS_EXACT, LS_EXACT, LS_EXACT}},
        {PF_LIGHTING, {LS_EXACT, LS_EXACT, LS_VARIABLE}},
        {PF_LIGHTING, {LS_EXACT, LS_EXACT, LS_FILL}},
        {PF_CONTINUED | PF_LIGHTING, {LS_VARIABLE, LS_EXACT, LS_EXACT}},
        {PF_REPEATABLE | PF_LIGHTING, {LS_VARIABLE, LS_EXACT, LS_EXACT}},
        {PF_SHADOWED | PF_LIGHTING, {LS_EXACT, LS_VARIABLE, LS_EXACT}},
    };
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(t.passes[size_t(p)].PassFlags, expect[p].flags) << "pass " << p;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(t.passes[size_t(p)].lightSupport[i], expect[p].support[i]) << "pass " << p << " light " << i;
    }
    EXPECT_EQ(t.passes[1].lightCount[2], 2);
    EXPECT_EQ(reports.Count("Incompatible pass flags in effect " + assId("test.fx").ToString() +
                            ": PF_REPEATABLE and PF_CONTINUE"),
              1);
    // Directional: the repeatable pass 4 (pass 3 lost PF_REPEATABLE); Hemispheric: the shadowed pass 5.
    EXPECT_EQ(t.lightPass[0], 4);
    EXPECT_EQ(t.lightPass[1], 5);
    // Point is lit by passes 1 and 2, but neither is repeatable or shadowed, so it has no light
    // pass. The fourth slot belongs to no registered type and is also -1.
    EXPECT_EQ(t.lightPass[2], -1);
    EXPECT_EQ(t.lightPass[3], -1);
}

// A technique keeps its first 12 transform bindings (the rest are ignored
// with a warning) and reads the light counts of four types at most.
TEST_F(Techniques, ExtraTransformsAndLightTypesAreIgnored)
{
    gfxLightImplFactory lights;
    for (const char* name : {"First", "Second", "Third", "Fourth"})
        ASSERT_EQ(lights.Register(name, NoLight, NoInit, nullptr, nullptr), 0);
    // The registry itself holds four types: a fifth is refused.
    EXPECT_EQ(lights.Register("Fifth", NoLight, NoInit, nullptr, nullptr), -1);
    std::string source;
    std::string body = "float4 r = float4(p, 1);";
    // The shader multiplies by each of the 13 matrices, so none is left out as unused. They are
    // numbered from 0, which makes w12 the one over the limit.
    for (int i = 0; i < 13; ++i) {
        source += "float4x4 w" + std::to_string(i) + " : World;\n";
        body += " r = mul(r, w" + std::to_string(i) + ");";
    }
    source += "float4 VS13(float3 p : POSITION) : POSITION { " + body + " return r; }\n"
              "float4 PS() : COLOR { return 1; }\n"
              "technique T < string VertexDecl = \"position0 float3\"; > {\n"
              "  pass P0 < int LightCount_Fifth = 1; > { VertexShader = compile vs_2_0 VS13(); "
              "PixelShader = compile ps_2_0 PS(); }\n"
              "  pass P1 < int LightCount_Fourth = 1; > { VertexShader = compile vs_2_0 VS13(); "
              "PixelShader = compile ps_2_0 PS(); }\n}\n";
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    const effTechnique& t = effect.GetTechniques().at(0);
    ASSERT_EQ(t.transformCount, 12);
    for (int i = 0; i < 12; ++i) {
        D3DXPARAMETER_DESC desc = {};
        // The handles are turned back into names to show which bindings survived: w0 to w11, in
        // the order in which they were declared.
        ASSERT_TRUE(SUCCEEDED(effect.GetEffect()->GetParameterDesc(t.transforms[i].handle, &desc)));
        EXPECT_EQ(std::string(desc.Name), "w" + std::to_string(i));
        EXPECT_EQ(t.transforms[i].kind, TK_World);
    }
    EXPECT_EQ(reports.Count("Technique T reads more than 12 transforms; w12 ignored"), 1);
    // The fifth type's count is not read: that pass has no lights.
    ASSERT_EQ(t.passes.size(), 2u);
    // LightCount_Fifth matches no registered type, so P0 is treated as a pass without lights and
    // becomes required, while the count for Fourth arrives at index 3.
    EXPECT_EQ(t.passes[0].PassFlags, PF_REQUIRED);
    EXPECT_EQ(t.passes[1].PassFlags, PF_LIGHTING);
    EXPECT_EQ(t.passes[1].lightCount[3], 1);
}

// The first pass uses shaders and the second sets only a render state, which makes it
// fixed-function. The technique still loads and takes its pipeline from the first pass. A second
// message names the effect, the technique and the pass that differs.
TEST_F(Techniques, MixedPipelinesWarnAndKeepTheFirst)
{
    const std::string source = std::string(kPrograms) +
                               "technique Mixed < string VertexDecl = \"position0 float3\"; > {\n"
                               "  pass First { " + kShaders + " }\n  pass Second { FogEnable = false; }\n}\n";
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    EXPECT_FALSE(effect.GetTechniques().at(0).FixedPipeline);
    EXPECT_EQ(reports.Count("All Passes of a Technique must use the same vertex pipeline! behavior is undetermined."), 1);
    EXPECT_EQ(reports.Count("Effect = 'test.fx', Technique = 'Mixed', Pass = 'Second'"), 1);
}

TEST_F(Techniques, ParameterTableLayoutOn64Bit)
{
    // The factory has to exist before the load, because gFromFile names a texture file that is
    // loaded together with the effect.
    effTextureFactory textures;
    resolver->files["file.dds"] = efftest::SolidDds(4, 4, 0xFF00FF00);
    // Four of these parameters reach the table. The shared value, the World matrix, the texture
    // with a Filename, the samplers and the value no shader reads are left out, which leaves three
    // values and one texture.
    const std::string source = R"(
float gScale = 2;
float4x4 gMatrix;
float4 gTint : MaterialDiffuse = float4(1, 0.5, 0.25, 1);
shared float4 gShared;
float4x3 gWorld : World;
texture gTexture;
sampler2D gSampler = sampler_state { Texture = <gTexture>; };
texture gFromFile < string Filename = "file.dds"; >;
sampler2D gFileSampler = sampler_state { Texture = <gFromFile>; };
float gUnused = 7;
struct VsOut { float4 p : POSITION; float2 uv : TEXCOORD0; };
VsOut VS(float3 p : POSITION) {
    VsOut o;
    o.p = float4(mul(float4(p, 1), gWorld), 1);
    o.p = mul(o.p, gMatrix) * gScale;
    o.uv = p.xy;
    return o;
}
float4 PS(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(gSampler, uv) * gTint + tex2D(gFileSampler, uv) + gShared;
}
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    ASSERT_EQ(effect.GetParameterCount(), 4);
    EXPECT_EQ(effect.GetValueCount(), 3);
    struct Row {
        const char* name;
        uint16_t offset, size;
    };
    // Largest first, the texture slot (two pointers) 8-aligned after the values.
    const Row rows[] = {{"gMatrix", 0, 64}, {"gTint", 64, 16}, {"gScale", 80, 4}, {"gTexture", 88, 16}};
    for (int i = 0; i < 4; ++i) {
        const effParameterEntry& e = effect.GetParameterTable()[i];
        EXPECT_EQ(e.handle, effect.GetParameterByName(rows[i].name)) << rows[i].name;
        EXPECT_EQ(e.offset, rows[i].offset) << rows[i].name;
        EXPECT_EQ(e.size, rows[i].size) << rows[i].name;
    }
    ASSERT_EQ(effect.GetDefaultBlockSize(), 104);
    const uint8_t* block = effect.GetDefaultBlock();
    float scale, tint[4];
    // The block is raw bytes, so the floats are copied out instead of being read through a cast
    // pointer.
    std::memcpy(&scale, block + 80, 4);
    std::memcpy(tint, block + 64, 16);
    EXPECT_EQ(scale, 2.0f);
    // A colour default is stored times the colour scale (0.5), alpha untouched.
    EXPECT_EQ(tint[0], 0.5f);
    EXPECT_EQ(tint[1], 0.25f);
    EXPECT_EQ(tint[2], 0.125f);
    EXPECT_EQ(tint[3], 1.0f);
    // The file texture is set on the effect itself.
    IDirect3DBaseTexture9* fromFile = nullptr;
    // GetTexture adds a reference to the texture it returns, and the Release below gives it back.
    ASSERT_EQ(effect.GetEffect()->GetTexture(effect.GetParameterByName("gFromFile"), &fromFile), D3D_OK);
    EXPECT_NE(fromFile, nullptr);
    if (fromFile)
        fromFile->Release();
    const effTechnique& t = effect.GetTechniques().at(0);
    // The parameter count includes the values: three values and one texture make four. The World
    // matrix is listed apart, among the transforms.
    EXPECT_EQ(t.valueCount, 3);
    EXPECT_EQ(t.parameterCount, 4);
    ASSERT_EQ(t.transformCount, 1);
    EXPECT_EQ(t.transforms[0].handle, effect.GetParameterByName("gWorld"));
    // Clears the effect, with the file texture set on it, while the texture factory is still
    // alive.
    effect.Clear();
}

// The effect's table holds gA and gB once each, and a technique lists just those its own shaders
// read: A has gA alone, B has both. Setting up a technique thus need not touch values it does not
// use.
TEST_F(Techniques, PerTechniqueListsHoldOnlyWhatEachUses)
{
    const std::string source = R"(
float4 gA = 1;
float4 gB = 2;
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PSA() : COLOR { return gA; }
float4 PSB() : COLOR { return gA + gB; }
technique A < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSA(); } }
technique B < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSB(); } }
)";
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    EXPECT_EQ(effect.GetParameterCount(), 2);
    const effTechnique& a = effect.GetTechniques().at(0);
    const effTechnique& b = effect.GetTechniques().at(1);
    ASSERT_EQ(a.parameterCount, 1);
    EXPECT_EQ(a.parameters[0].handle, effect.GetParameterByName("gA"));
    EXPECT_EQ(b.parameterCount, 2);
}

// ---- drawing calls ----

class Slots : public efftest::EffectFixture {
protected:
    // Technique T reads gValue, so the effect has exactly one parameter to upload. U shares the
    // vertex program but reads no parameter, which gives the tests a second technique to switch
    // to.
    const std::string source = std::string(kPrograms) + "float4 gValue = 1;\n"
                               "float4 PSV() : COLOR { return gValue; }\n"
                               "technique T < string VertexDecl = \"position0 float3\"; >"
                               " { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSV(); } }\n"
                               "technique U < string VertexDecl = \"position0 float3\"; int TechniqueMode = 1; >"
                               " { pass P0 { " + kShaders + " } }\n";
};

// An effect that was not given a slot uses slot 3. The slot remembers the active effect and its
// open pass, with -1 for no pass. A second Begin on the same effect is reported and leaves both as
// they were. A different effect takes over the slot either when it sets a technique or when it
// begins.
TEST_F(Slots, BeginTwiceReportsOnceAndASecondEffectEndsTheFirst)
{
    effDeviceEffect a, b;
    ASSERT_EQ(LoadSource(a, source), 0);
    ASSERT_EQ(LoadSource(b, source), 0);
    ASSERT_EQ(a.SetTechnique(&a.GetTechniques()[0]), 0);
    EXPECT_EQ(a.Begin(0), D3D_OK);
    a.BeginPass(0);
    reports.Clear();
    a.Begin(0);
    EXPECT_EQ(reports.Count("effDeviceEffect::Begin() called on an effect that is already active."), 1);
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).effect, &a);
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).pass, 0);

    ASSERT_EQ(b.SetTechnique(&b.GetTechniques()[0]), 0);
    // Setting another technique ends the slot's active effect first.
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).effect, nullptr);
    // Both effects already have their techniques here, so this pair shows that Begin on its own
    // also ends the effect that held the slot.
    EXPECT_EQ(a.Begin(0), D3D_OK);
    EXPECT_EQ(b.Begin(0), D3D_OK);
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).effect, &b);
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).pass, -1);
    b.BeginPass(0);
    b.EndPass();
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).pass, -1);
    EXPECT_EQ(b.End(), D3D_OK);
    EXPECT_EQ(effDeviceEffect::GetActiveSlot(3).effect, nullptr);
    // Ending again, or an effect never begun, is harmless.
    EXPECT_EQ(b.End(), D3D_OK);
    EXPECT_EQ(a.End(), D3D_OK);
}

// Counts the uploads that reach the effect.
TEST_F(Slots, BoundBlockUploadsNothingAndAForgottenBlockUploadsAgain)
{
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    ASSERT_EQ(effect.SetTechnique(&effect.GetTechniques()[0]), 0);
    D3DXHANDLE value = effect.GetParameterByName("gValue");
    ASSERT_EQ(effect.GetParameterCount(), 1);
    // Starting from a copy of the default block gives the right size and layout. gValue is the
    // sole parameter, a float4, so it fills the first 16 bytes.
    std::vector<uint8_t> block(effect.GetDefaultBlock(), effect.GetDefaultBlock() + effect.GetDefaultBlockSize());
    const float four[4] = {4, 4, 4, 4};
    std::memcpy(block.data(), four, 16);
    ASSERT_EQ(effect.SetParameterBlock(block.data()), 0);
    float read[4] = {};
    effect.GetEffect()->GetValue(value, read, 16);
    EXPECT_EQ(read[0], 4.0f);
    // The same block again: nothing is uploaded, so a value set meanwhile stays.
    const float nine[4] = {9, 9, 9, 9};
    // Writing 9 straight to the effect makes an upload visible: if the block were sent again the
    // value would return to 4, and if it is skipped the 9 stays.
    effect.GetEffect()->SetValue(value, nine, 16);
    ASSERT_EQ(effect.SetParameterBlock(block.data()), 0);
    effect.GetEffect()->GetValue(value, read, 16);
    EXPECT_EQ(read[0], 9.0f);
    // A block freed (forgotten) and another at its address uploads again.
    effDeviceEffect::ForgetBoundBlock(block.data());
    ASSERT_EQ(effect.SetParameterBlock(block.data()), 0);
    effect.GetEffect()->GetValue(value, read, 16);
    EXPECT_EQ(read[0], 4.0f);
}

// Software vertex processing follows the technique's VertexPipelineEmulated flag. A change of mode
// also clears the cached stream state, so streams have to be set again after such a switch, while
// staying in the same mode leaves them bound.
TEST_F(Slots, SoftwareVertexProcessingFlipsOnlyOnChange)
{
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    effTechnique& t = effect.GetTechniques()[0];
    effTechnique& u = effect.GetTechniques()[1];
    u.VertexPipelineEmulated = true;
    gfxStreamState& streams = gfxStreamState::Get();
    // The marker is just a non-null address to compare with and is not a real vertex buffer, so
    // nothing may call through it.
    auto* marker = reinterpret_cast<IDirect3DVertexBuffer9*>(&streams);
    struct Step {
        effTechnique* technique;
        uint8_t software;
        bool streamsCleared;
    };
    // The mode starts at hardware, so the first step changes nothing. Going to U flips it to 1 and
    // clears the streams, repeating U does not, going back to T flips it to 0 and clears them
    // again, and the last step is another repeat.
    const Step steps[] = {{&t, 0, false}, {&u, 1, true}, {&u, 1, false}, {&t, 0, true}, {&t, 0, false}};
    for (const Step& s : steps) {
        // The marker and the base vertex are put back before every step, so a cleared stream can
        // only come from this step's SetTechnique.
        streams.streams[0].buffer = marker;
        streams.baseVertex = 5;
        ASSERT_EQ(effect.SetTechnique(s.technique), 0);
        EXPECT_EQ(effDeviceServices::Get().softwareVertexProcessing, s.software) << s.technique->name;
        EXPECT_EQ(streams.streams[0].buffer == nullptr, s.streamsCleared) << s.technique->name;
        EXPECT_EQ(streams.baseVertex == 0, s.streamsCleared) << s.technique->name;
        EXPECT_EQ(effect.GetCurrentTechnique(), s.technique);
    }
    // The stream state is shared, so the marker is removed before another test can find it there.
    streams.Clear();
}

TEST_F(Slots, LostDeviceEndsEachActiveSlotOnce)
{
    effDeviceEffect a, b;
    ASSERT_EQ(LoadSource(a, source), 0);
    ASSERT_EQ(LoadSource(b, source), 0);
    // With its own slot, b does not push a out of slot 3, so two effects are active at the same
    // time, one inside a pass and one between passes.
    b.SetSlot(0);
    ASSERT_EQ(a.SetTechnique(&a.GetTechniques()[0]), 0);
    ASSERT_EQ(b.SetTechnique(&b.GetTechniques()[0]), 0);
    a.Begin(0);
    a.BeginPass(0);
    b.Begin(0);
    // The call is made on a alone, yet it ends the active effect of every slot, including b in
    // slot 0, and closes the pass that was open.
    EXPECT_EQ(a.OnLostDevice(), D3D_OK);
    for (int s = 0; s < effDeviceEffect::kSlotCount; ++s) {
        EXPECT_EQ(effDeviceEffect::GetActiveSlot(s).effect, nullptr) << s;
        EXPECT_EQ(effDeviceEffect::GetActiveSlot(s).pass, -1) << s;
    }
    // A second loss finds nothing to end.
    EXPECT_EQ(b.OnLostDevice(), D3D_OK);
    EXPECT_EQ(a.OnResetDevice(), 0);
    // Drawing works again after the reset.
    EXPECT_EQ(a.Begin(0), D3D_OK);
    // Committing works on whatever the slots hold; here an effect has begun but has no open pass.
    effDeviceEffect::CommitActiveChanges();
    EXPECT_EQ(a.End(), D3D_OK);
}

// The lookup respects case, so "u" does not find "U". A failed lookup or a null name returns -1
// and leaves the current technique in place.
TEST_F(Slots, SetTechniqueByNameIsExact)
{
    effDeviceEffect effect;
    ASSERT_EQ(LoadSource(effect, source), 0);
    EXPECT_EQ(effect.SetTechniqueByName("U"), 0);
    EXPECT_STREQ(effect.GetCurrentTechnique()->name, "U");
    EXPECT_EQ(effect.SetTechniqueByName("u"), -1);
    EXPECT_EQ(effect.SetTechniqueByName(nullptr), -1);
    EXPECT_STREQ(effect.GetCurrentTechnique()->name, "U");
}

} // namespace
