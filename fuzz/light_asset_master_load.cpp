// Arbitrary bytes as a light template's stream, whose length the stream
// reports from the input's first byte (the true length, one more, none, or
// far too many): the master's load answers 0 or -1, 0 exactly when it holds
// a template, never for a length the stream cannot serve, and a template is
// a light of a registered kind whose placed copy, made in another master,
// is of the same kind with only modifiers its set can take, and leaves
// nothing behind when released.
#include "client/mv/graphics/lightasset.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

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

// Memory whose reported length is the caller's.
class Stream : public stoFileMemory {
public:
    Stream(const uint8_t* data, int size, int length) : stoFileMemory(data, size), m_length(length) {}
    int GetLength() override { return m_length; }

private:
    int m_length;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static const bool initialised = (proClassRegistry::Initialize(), Morvane::RegisterLightModifiers(), true);
    (void)initialised;
    if (size == 0 || size > size_t(INT_MAX / 2))
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* text = data + 1;
    const int served = int(size - 1);
    int length = served;
    switch (mode % 5) {
    case 1: length = served + 1; break;
    case 2: length = -1; break;
    case 3: length = INT_MAX; break;
    case 4: length = served / 2; break;
    default: break;
    }

    gfxLightImplFactory kinds;
    kinds.RegisterEngineKinds(true, true);
    gfxLightManagerFactory managers;
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    auto* world = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    Check(world != nullptr);
    {
        Morvane::LightModifierManager modifiers;
        Stream stream(text, served, length);
        Morvane::LightAssetMaster master;
        const int result = master.Load(&stream);
        Check(result == 0 || result == -1);
        Check((result == 0) == (master.GetTemplateLight() != nullptr));
        if (length < 0 || length > served || length > Morvane::LightAssetMaster::kMaxDocumentBytes)
            Check(result == -1);
        if (Morvane::Light* templ = master.GetTemplateLight()) {
            Check(Morvane::LightTypeRegistry::IsRegistered(templ->GetLightTypeTag()));
            Morvane::LightAsset copy(world, &modifiers);
            Check(copy.InitFromMaster(&master) == 0);
            Morvane::Light* light = copy.GetLight();
            Check(light->GetLightTypeTag() == templ->GetLightTypeTag());
            Check(world->FindLightData(light) != nullptr);
            if (Morvane::LightModifierTrackList* list = modifiers.FindTrackList(light))
                for (Morvane::Modifier* m : list->GetModifierList()->GetModifiers())
                    Check(m->CanModify(list->GetModifierList()->GetTarget()));
            modifiers.Update(0.016f);
            copy.Release();
            Check(world->GetPartitionLights().empty() && world->GetGlobalLights().empty() &&
                  world->GetInactiveLights().empty());
            Check(modifiers.GetListCount() == 0);
        }
    }
    managers.DestroyLightManager(world);
    return 0;
}
