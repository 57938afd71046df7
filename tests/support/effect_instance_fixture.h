#pragma once
// Effect instances over compiled effects the factory finds: an effect
// source is compiled for SP_2 and served under its compiled name with the
// dependency record of the SP_2 macro list, so loading by the source name
// binds it through the factory as the engine does.
#include "device_effect_fixture.h"

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"

#include <memory>
#include <string>

namespace efftest {

class InstanceFixture : public EffectFixture {
protected:
    void SetUp() override
    {
        EffectFixture::SetUp();
        textures = std::make_unique<effTextureFactory>();
        effSetColorScale(0.5f);
    }
    void TearDown() override
    {
        effDeviceEffect::ResetActiveSlots();
        textures.reset();
        EffectFixture::TearDown();
        effSetColorScale(0.5f);
    }
    // Serves `source` as the SP_2 compiled file of `name` (and the source
    // itself under `name`).
    void AddEffect(const std::string& name, const std::string& source)
    {
        const uint32_t signature =
            effEffectFactory::GetMacroSignature(effDefaultCallbacks::GetShaderMacros(SP_2));
        const assId compiled = effDeviceEffect::GetCompiledName(SP_2, assId(name));
        resolver->files[compiled.GetNameText()] = CompiledFile(CompiledBlob(source), 3, 2, 3, signature);
        resolver->files[name] = source;
    }
    // The instance's raw bytes of a parameter.
    template <class T>
    static T Raw(const effEffect& e, const char* name)
    {
        T value{};
        e.GetImpl()->GetValue(e.GetParameterIndex(name), sizeof value, &value);
        return value;
    }

    std::unique_ptr<effTextureFactory> textures;
};

} // namespace efftest
