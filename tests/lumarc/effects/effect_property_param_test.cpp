// Effect parameters as "Value" properties: text in, the instance's block
// out, copy-on-write on every write, and the classes by name.
#include "support/effect_instance_fixture.h"

#include "lumarc/graphics/Effects/effPropertyParam.h"
#include "ostrel2/properties/proClass.h"

#include <cstring>
#include <memory>

namespace {

// One parameter for each property class, all of them used by the shaders. gText is a plain float4
// whose 16 bytes serve as character storage for the string property, while the semantic on gColor
// makes it a colour that is stored scaled.
const char kParams[] = R"(
int gInt = 7;
bool gBool = false;
float gFloat = 1;
float4 gText = float4(0, 0, 0, 0);
float4 gColor : MaterialEmissive = float4(0, 0, 0, 1);
float4 VS(float3 p : POSITION) : POSITION { return float4(p, gInt + gBool + gFloat); }
float4 PS() : COLOR { return gText + gColor; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// googletest builds a new fixture for each test, so values written to the handle by one test do
// not carry into the next. The owner is only the object that the property calls ask for; the
// values themselves land in the effect's block.
class PropertyParamTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        AddEffect("params.fx", kParams);
        // The source has to be added before the handle can load it. A failed assertion here makes
        // googletest skip the test body, so the tests can use the handle unchecked.
        ASSERT_GE(effect.Load(assId("params.fx")), 0);
    }
    void TearDown() override
    {
        // As a member, the handle would otherwise live until after the base TearDown, so it lets
        // go of its instance first.
        effect.Release();
        InstanceFixture::TearDown();
    }
    // The property gets the address of the fixture's handle, not of its instance, so a write that
    // clones a shared instance shows up in the handle. An unknown name gives index -1, which is
    // bound like any other.
    template <class P>
    std::unique_ptr<P> Bound(const char* name)
    {
        auto p = std::make_unique<P>();
        p->Bind(&effect, effect.GetParameterIndex(name));
        return p;
    }
    effEffect effect;
    proObject owner;
};

TEST_F(PropertyParamTest, FromStringTable)
{
    struct Case {
        const char* parameter;
        int kind; // 0 int, 1 bool, 2 float, 3 string, 4 colour
        const char* text;
        const char* shown;
    };
    // All rows write to the same effect, so their order matters: "ab" after "abcdef" shows that a
    // shorter text leaves no tail behind. For booleans a leading "true" in any case is enough, so
    // "trueish" passes and "tru" does not.
    const Case cases[] = {
        {"gInt", 0, "42", "42"},        {"gInt", 0, "-3 apples", "-3"}, {"gInt", 0, "apples", "0"},
        {"gBool", 1, "TRUE", "true"},   {"gBool", 1, "true", "true"},   {"gBool", 1, "trueish", "true"},
        {"gBool", 1, "yes", "false"},   {"gBool", 1, "tru", "false"},   {"gFloat", 2, "2.5", "2.5000000"},
        {"gFloat", 2, "x", "0.0000000"},        {"gText", 3, "abcdef", "abcdef"}, {"gText", 3, "ab", "ab"},
        // The core library's float text has seven decimals. 16 bytes of storage hold 15 characters and the terminator.
        {"gText", 3, "0123456789abcdefXYZ", "0123456789abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string shown;
        switch (c.kind) {
        case 0: {
            auto p = Bound<effPropertyParamInt>(c.parameter);
            p->FromString(&owner, c.text);
            shown = p->ToString(&owner);
            break;
        }
        case 1: {
            auto p = Bound<effPropertyParamBool>(c.parameter);
            p->FromString(&owner, c.text);
            shown = p->ToString(&owner);
            break;
        }
        case 2: {
            auto p = Bound<effPropertyParamFloat>(c.parameter);
            p->FromString(&owner, c.text);
            shown = p->ToString(&owner);
            break;
        }
        default: {
            auto p = Bound<effPropertyParamString>(c.parameter);
            p->FromString(&owner, c.text);
            shown = p->ToString(&owner);
            break;
        }
        }
        EXPECT_EQ(shown, c.shown);
    }
    // A stored boolean is the 32-bit 1.
    EXPECT_EQ(Raw<int32_t>(effect, "gBool"), 0);
    // The zero just checked was left by the table's last gBool row, "tru".
    auto b = Bound<effPropertyParamBool>("gBool");
    b->FromString(&owner, "True");
    EXPECT_EQ(Raw<int32_t>(effect, "gBool"), 1);
}

TEST_F(PropertyParamTest, ColoursGoThroughTheColourScale)
{
    auto c = Bound<effPropertyParamColor>("gColor");
    c->FromString(&owner, "1, 0.5");
    // The scale is 0.5 and spares alpha: 1 becomes 0.5 and 0.5 becomes 0.25. The two components
    // absent from the text become 0 for blue and 1 for alpha.
    EXPECT_EQ(Raw<D3DXVECTOR4>(effect, "gColor"), D3DXVECTOR4(0.5f, 0.25f, 0, 1));
    // Reading divides the scale out again, so 0.25 comes back as 0.5.
    const matColor back = c->GetValue(&owner);
    EXPECT_EQ(back.r, 1.0f);
    EXPECT_EQ(back.g, 0.5f);
    EXPECT_EQ(back.b, 0.0f);
    EXPECT_EQ(back.a, 1.0f);
    c->FromString(&owner, "");
    EXPECT_EQ(Raw<D3DXVECTOR4>(effect, "gColor"), D3DXVECTOR4(0, 0, 0, 1));
}

TEST_F(PropertyParamTest, WritesCopyASharedInstanceAndUnboundPropertiesReadZero)
{
    effEffect other = effect;
    auto p = Bound<effPropertyParamInt>("gInt");
    p->SetValue(&owner, 99);
    EXPECT_NE(effect.GetImpl(), other.GetImpl());
    EXPECT_EQ(Raw<int32_t>(effect, "gInt"), 99);
    // The other handle stays on the first instance, with the default 7 from the effect source.
    EXPECT_EQ(Raw<int32_t>(other, "gInt"), 7);
    // A missing parameter still makes the handle unique and writes nothing.
    effEffect third = effect;
    // The write of 99 left this handle alone on its clone, so a third handle has to share it again
    // before another clone can be seen.
    auto missing = Bound<effPropertyParamFloat>("gMissing");
    EXPECT_EQ(missing->GetIndex(), -1);
    missing->SetValue(&owner, 5.0f);
    EXPECT_NE(effect.GetImpl(), third.GetImpl());
    EXPECT_EQ(missing->GetValue(&owner), 0.0f);

    // Without a Bind call there is no handle to read, and the colour reads as opaque black, with
    // alpha 1 rather than 0.
    effPropertyParamColor unbound;
    const matColor black = unbound.GetValue(&owner);
    EXPECT_EQ(black.a, 1.0f);
    EXPECT_EQ(black.r, 0.0f);
}

// A plain test without the fixture, since looking up and creating classes needs no loaded effect.
TEST(PropertyParamClasses, NamesTypesAndRegistry)
{
    struct Case {
        const char* cls;
        const char* parent;
        int type;
    };
    const Case cases[] = {{"effPropertyParamInt", "proPropertyInt", DT_int},
                          {"effPropertyParamBool", "proPropertyBool", DT_bool},
                          {"effPropertyParamFloat", "proPropertyFloat", DT_float},
                          {"effPropertyParamString", "proPropertyString", DT_string},
                          {"effPropertyParamColor", "matPropertyColor", DT_custom}};
    proClassRegistry::Initialize();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        proClass* cls = proClassRegistry::FindClass(c.cls);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), c.parent);
        // The caller owns what CreateInstance returns.
        std::unique_ptr<proObject> made(cls->CreateInstance());
        auto* property = dynamic_cast<proProperty*>(made.get());
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetName(), "Value");
        EXPECT_EQ(property->GetDataType(), c.type);
    }
    std::unique_ptr<proObject> colour(proClassRegistry::FindClass("effPropertyParamColor")->CreateInstance());
    EXPECT_EQ(dynamic_cast<effPropertyParamColor*>(colour.get())->GetIndex(), -1);
}

} // namespace
