// The order in which each light kind writes its effect parameters when a
// deferred-lighting submission finds them marked: every parameter once, in
// the kind's fixed order, all into the light's own instance; a parameter
// the effect lacks is left out without a report.
#include "lightkind_fixture.h"

#include "support/effect_parameter_recorder.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplspot.h"

namespace {

using namespace lighttest;
using Strings = std::vector<std::string>;

class LightParameterOrderTest : public LightKindFixture {
public:
    template <class Kind>
    Morvane::LightImpl* MakeWithEffect(effEffect*& effect)
    {
        Kind* kind = Make<Kind>();
        effect = &kind->GetEffect();
        return kind;
    }
};
// A light of one kind and the effect it writes.
using Maker = Morvane::LightImpl* (LightParameterOrderTest::*)(effEffect*&);

TEST_F(LightParameterOrderTest, EachKindSendsItsParametersInItsOrder)
{
    const struct {
        const char* kind;
        Maker make;
        Strings order;
    } cases[] = {
        {"point", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplPoint>,
         {"LightRange", "LightFalloff", "LightColor", "LightIntensity", "g_ShadowSoftness", "Use_Globe", "Tex_Globe"}},
        {"spot", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplSpot>,
         {"LightRange", "LightFalloff", "LightColor", "LightIntensity", "g_ShadowSoftness", "Use_Globe", "Tex_Globe",
          "LightCosCone", "LightCosPenumbra", "LightProjDistance"}},
        {"plane", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplPlane>,
         {"LightDimensions", "LightFalloffVec", "LightColor", "LightBackColor", "LightIntensity", "g_ShadowSoftness",
          "Use_Globe", "Tex_Globe"}},
        {"directional", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplDirectional>,
         {"LightColor", "LightBackColor", "LightDirection", "g_ShadowSoftness"}},
        {"hemispheric", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplHemispheric>,
         {"TopColor", "BottomColor"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        effEffect* effect = nullptr;
        Morvane::LightImpl* light = (this->*c.make)(effect);
        ASSERT_TRUE(effect->IsValid());
        efftest::ParameterRecorder recorder;
        ASSERT_EQ(Submit(*light), 1u);
        // Nothing but the light's own instance was written.
        const effEffectImpl* instance = effect->GetImpl();
        EXPECT_EQ(recorder.NamesFor(instance).size(), recorder.sets.size());
        EXPECT_EQ(recorder.NamesFor(instance), c.order);
    }
}

// The point effect without "LightFalloff" and the directional one without
// "LightBackColor" (each under another name): the point light writes by
// name, the directional light by the indices it found at construction.
class LightParameterLackingTest : public LightParameterOrderTest {
protected:
    void SetUp() override
    {
        editEffects = [](std::string& name, std::string& text) {
            const char* lacking = name == "MVPointLight.fx" ? "LightFalloff"
                                  : name == "MVDirLight.fx" ? "LightBackColor"
                                                            : nullptr;
            if (!lacking)
                return;
            const std::string from = lacking;
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
                text.replace(at, from.size(), "Renamed");
        };
        LightParameterOrderTest::SetUp();
    }
};

TEST_F(LightParameterLackingTest, AParameterTheEffectLacksIsSkippedWithoutAReport)
{
    const struct {
        const char* kind;
        Maker make;
        const char* lacking;
        Strings sent;
    } cases[] = {
        {"point", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplPoint>, "LightFalloff",
         {"LightRange", "LightColor", "LightIntensity", "g_ShadowSoftness", "Use_Globe", "Tex_Globe"}},
        {"directional", &LightParameterOrderTest::MakeWithEffect<Morvane::LightImplDirectional>, "LightBackColor",
         {"LightColor", "LightDirection", "g_ShadowSoftness"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        effEffect* effect = nullptr;
        Morvane::LightImpl* light = (this->*c.make)(effect);
        ASSERT_TRUE(effect->IsValid());
        ASSERT_EQ(effect->GetParameterIndex(c.lacking), -1);
        ASSERT_GE(effect->GetParameterIndex("Renamed"), 0);
        Contracts();
        efftest::ParameterRecorder recorder;
        EXPECT_EQ(Submit(*light), 1u);
        EXPECT_EQ(recorder.NamesFor(effect->GetImpl()), c.sent);
        EXPECT_EQ(recorder.NamesFor(effect->GetImpl()).size(), recorder.sets.size());
        EXPECT_TRUE(Contracts().empty());
    }
}

} // namespace
