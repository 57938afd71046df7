// Random sequences of light-master work: creating lights of all five kinds,
// enabling and disabling them, moving them and changing their shapes (any
// size, NaN and infinities included), attaching and detaching them,
// destroying them one by one and by kind, interleaved with frames of the
// frame triage, body triages and submissions in views of modes 0, 1 and 5.
// After every step no light is in two sets, every partition light's spatial
// object is in the partition and no other light's is, and no triage keeps
// more than three lights of a kind; AddressSanitizer sees any freed light
// still reached.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Every report gets the answer to continue, so a complaint about odd input does not end the run
// through this handler. The target fails through its own aborts instead.
class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

// Operations 0 and 6 index this table with an input byte modulo 5, so reordering it changes which
// kind a saved input creates or destroys.
constexpr uint32_t kTags[] = {Morvane::LightKindTag('L', 'I', 'P', 'T'), Morvane::LightKindTag('L', 'I', 'D', 'L'),
                              Morvane::LightKindTag('L', 'I', 'H', 'S'), Morvane::LightKindTag('L', 'I', 'S', 'P'),
                              Morvane::LightKindTag('L', 'I', 'P', 'L')};
// Lights alive at once: enough for splits in the partition.
constexpr size_t kMaxLights = 64;
constexpr int kBodies = 4;

// A body with one connection point, id 7.
class Parent : public gfxBodyBase {
public:
    Parent()
    {
        phyCPDefinition point;
        point.Set(new phyCPDefinitionImpl);
        // Operation 4 attaches lights by this same id, so the two sevens must change together.
        point->m_id = 7;
        GetConnectionPoints()->m_points.push_back(point);
    }
    uint32_t GetTypeTag() const override { return 0x50524E54u; }
    matTransform& GetTransform() override { return m_transform; }
    matTransform& EditTransform(uint32_t) override { return m_transform; }
    void Invalidate(uint32_t) override {}

private:
    matTransform m_transform;
};

// Reading past the end yields zero bytes, so an operation cut short by the end of the input still
// runs, with zeros for its missing operands.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    // An ordinary value takes two bytes and lies from -496 to just under 496 in steps of 1/64:
    // bytes 125 and 32 give (125 - 124) * 4 + 32 / 64 = 4.5. A first byte of 0xF8 or more takes no
    // second byte and picks one of the eight special values, so the table must keep eight entries.
    float Float()
    {
        static const float kSpecial[] = {std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), 0.0f, 1e30f, -1e30f, 1e6f,
                                         999999.0f};
        const uint8_t b = Byte();
        if (b >= 0xF8)
            return kSpecial[b - 0xF8];
        return (float(b) - 124.0f) * 4.0f + float(Byte()) / 64.0f;
    }
};

// The triage is given the addresses of the two members beside it. Each body is therefore allocated
// on its own and the vector holds pointers, so those addresses stay put when the vector grows.
struct Body {
    matTransform transform;
    phyBoundingBox bounds;
    Morvane::LightTriage triage;
};

// Walks the master's own three maps rather than the target's list, so lights the combiner made are
// checked as well.
void Check(Morvane::LightMaster& master, const std::vector<Body*>& bodies)
{
    auto* bsp = master.GetLightSpatialPartition();
    for (const auto* map : {&master.GetPartitionLights(), &master.GetInactiveLights(), &master.GetGlobalLights()})
        for (const auto& [light, data] : *map) {
            // The light is looked up in all three maps: the sum is 1 when only the map being
            // walked holds it, and 2 when another one does too.
            const int sets = int(master.GetPartitionLights().count(light)) +
                             int(master.GetInactiveLights().count(light)) + int(master.GetGlobalLights().count(light));
            if (sets != 1)
                std::abort();
            // Filed means both sides agree: the object names this partition and the partition
            // contains the object. The comparison below then catches a partition light that is not
            // filed as well as an inactive or global one that still is.
            const bool filed = data->GetSpatialObject()->GetSpatialPartition() == bsp && bsp->ContainsObject(data->GetSpatialObject());
            if (filed != (map == &master.GetPartitionLights()))
                std::abort();
            // Equality is the failure here: an enabled light among the inactive ones, or a
            // disabled one in either of the other maps.
            if (light->GetEnabled() == (map == &master.GetInactiveLights()))
                std::abort();
        }
    for (const Body* b : bodies)
        for (int k = 0; k < Morvane::LightTriage::kMaxKinds; ++k)
            if (b->triage.GetEntryCount(k) > Morvane::LightTriage::kMaxEntriesPerKind)
                std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    // The comma expression runs the class registration once, on the first input, after the quiet
    // handler has been built.
    static const bool initialised = (proClassRegistry::Initialize(), true);
    (void)initialised;

    gfxLightImplFactory kinds;
    kinds.RegisterEngineKinds(true, true);
    gfxLightManagerFactory managers;
    // The policy has to be set before the manager is created, because the unchecked cast below
    // relies on it making a Morvane::LightMaster.
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    auto* master = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    if (!master)
        std::abort();
    gfxLightManagerBase::MakeCurrent(master);

    // Lights are attached to these by address, so the vector is never resized, and it outlives the
    // master that is destroyed at the end.
    std::vector<Parent> parents(2);
    std::vector<Body*> bodies;
    for (int b = 0; b < kBodies; ++b) {
        auto* body = new Body;
        body->bounds.SetMinMax(matVector3(-2, -2, -2), matVector3(2, 2, 2));
        body->triage.SetOwner(&body->transform, &body->bounds);
        bodies.push_back(body);
    }
    gfxView view;
    view.SetSize(64, 64);
    gfxDisplayList list(&view);
    // Borrowed pointers: the master creates and destroys the lights, and every operation that
    // destroys some must also drop them from here.
    std::vector<Morvane::Light*> lights;

    Reader in{data, size};
    while (in.More()) {
        const uint8_t op = in.Byte();
        // The index byte is read for every operation once a light exists, even where the light
        // goes unused. With two lights, bytes 1 and 5 toggle light 5 % 2 = 1. With none, no index
        // byte is read and the operations on a light do nothing.
        Morvane::Light* light = lights.empty() ? nullptr : lights[in.Byte() % lights.size()];
        switch (op % 11) {
        case 0:
            // At the limit the kind byte is not read, so it becomes the next operation.
            if (lights.size() < kMaxLights)
                if (Morvane::Light* made = master->CreateLight(kTags[in.Byte() % 5]))
                    lights.push_back(made);
            break;
        case 1:
            if (light)
                light->SetEnabled(!light->GetEnabled());
            break;
        case 2:
            if (light) {
                const matVector3 at(in.Float(), in.Float(), in.Float());
                light->GetImpl()->LockWorldState();
                light->GetImpl()->SetWorldPosition(at);
                light->GetImpl()->UnlockWorldState();
            }
            break;
        case 3:
            if (light) {
                const float radius = in.Float();
                light->GetImpl()->LockWorldState();
                // An odd byte sets a sphere, an even one a box with the radius as its half width
                // in x. A negative radius turns the box inside out: -3 gives a minimum x of 3 and
                // a maximum of -3.
                if (in.Byte() & 1)
                    light->GetImpl()->SetLocalBSphere(matVector3(in.Float(), 0, 0), radius);
                else
                    light->GetImpl()->SetLocalBBox(matVector3(-radius, -1, 0), matVector3(radius, 1, in.Float()));
                light->GetImpl()->UnlockWorldState();
            }
            break;
        case 4:
            if (light) {
                if (light->IsAttached())
                    light->DetachFromBody();
                else
                    (void)light->AttachToBody(&parents[in.Byte() % parents.size()], 7);
            }
            break;
        case 5:
            if (light) {
                // Taken off the list first, so the list does not hold a destroyed light when the
                // check after the switch runs.
                lights.erase(std::find(lights.begin(), lights.end(), light));
                master->DestroyLight(light);
            }
            break;
        case 6: {
            const uint32_t tag = kTags[in.Byte() % 5];
            master->DestroyLightsByTag(tag);
            std::vector<Morvane::Light*> left;
            // Some of these pointers may now be dangling, so the loop does not dereference them
            // itself but asks the master which ones it still manages.
            for (Morvane::Light* l : lights)
                if (master->FindLightData(l))
                    left.push_back(l);
            lights.swap(left);
            break;
        }
        case 7: {
            static const int kModes[] = {0, 1, 5};
            view.SetRenderMode(kModes[in.Byte() % 3]);
            view.GetCamera().SetPosition(matVector3(in.Float(), in.Float(), in.Float()));
            // The frame number moves on before the triage, so two of these steps in a row do not
            // run under the same number.
            master->AdvanceFrameNumber();
            master->UpdateFrameLightTriage(&view);
            break;
        }
        case 8: {
            Body* b = bodies[in.Byte() % bodies.size()];
            b->transform.SetPosition(matVector3(in.Float(), in.Float(), in.Float()));
            b->triage.Update();
            break;
        }
        case 9: {
            static const int kModes[] = {0, 1, 5};
            view.SetRenderMode(kModes[in.Byte() % 3]);
            list.Reset();
            master->SubmitLights(list, nullptr);
            // Emptied straight after the submission, before a later step can destroy the lights it
            // was filled from.
            list.Reset();
            break;
        }
        // Only a remainder of 10 arrives here.
        default:
            if (light)
                light->SetRenderMode(in.Byte() % 4);
            break;
        }
        // Lights the combiner made are the master's own: they are not in
        // the list, and the list holds only lights still managed.
        for (Morvane::Light* l : lights)
            if (!master->FindLightData(l))
                std::abort();
        Check(*master, bodies);
    }
    // Teardown runs from users to owner: the list and the triages let go of their lights and the
    // bodies are deleted while the master still exists and is current. The master goes last, and
    // the live counts can reach zero only once the body triages are gone.
    list.Reset();
    for (Body* b : bodies) {
        b->triage.RemoveAllLights();
        delete b;
    }
    gfxLightManagerBase::MakeCurrent(nullptr);
    managers.DestroyLightManager(master);
    if (managers.GetLiveManagers() != 0 || managers.GetLiveTriages() != 0)
        std::abort();
    return 0;
}
