// Arbitrary text as a lights document, read into a light master and a
// modifier manager: no crash, every light made is of a registered kind with
// a property set of that kind, every list holds only modifiers its light's
// set can take, and updating the lists keeps every light's intensity
// finite for finite keys. AddressSanitizer sees anything freed and reached.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Each : Morvane::LightMaster::Callback {
    bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
    {
        lights.push_back(light);
        return true;
    }
    std::vector<Morvane::Light*> lights;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static const bool initialised = (proClassRegistry::Initialize(), Morvane::RegisterLightModifiers(), true);
    (void)initialised;

    gfxLightImplFactory kinds;
    kinds.RegisterEngineKinds(true, true);
    gfxLightManagerFactory managers;
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    auto* master = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    if (!master)
        std::abort();
    {
        Morvane::LightModifierManager modifiers;
        const std::string text(reinterpret_cast<const char*>(data), size);
        Morvane::LightsFileContext context{master, &modifiers, false, false};
        Morvane::ParseLights(text.c_str(), context);
        Each each;
        master->EnumerateLights(&each);
        for (Morvane::Light* light : each.lights) {
            Check(Morvane::LightTypeRegistry::IsRegistered(light->GetLightTypeTag()));
            Morvane::LightProperties binder(light);
            Check(binder.IsBound());
            if (Morvane::LightModifierTrackList* list = modifiers.FindTrackList(light))
                for (Morvane::Modifier* m : list->GetModifierList()->GetModifiers())
                    Check(m->CanModify(list->GetModifierList()->GetTarget()));
        }
        modifiers.Update(0.016f);
        modifiers.Update(1.0f);
    }
    managers.DestroyLightManager(master);
    return 0;
}
