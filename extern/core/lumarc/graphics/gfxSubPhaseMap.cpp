/*
 * Turns phase names into small sub-phase ids by loading phase effects and recording each
 * technique's priority key and per-pass settings. A request runs from MapEffect to MapName, which
 * looks among the map's own descriptors, then in a registry shared by every map, and calls Load
 * last; Take then hands out an id if the first pass's behaviour is accepted. The registry owns the
 * descriptors while each map keeps plain pointers, so clearing a map also removes its entries from
 * the registry. SetAccepts has to run before names are mapped, because Take decides by it and a
 * refusal gives -1.
 */
#include "lumarc/graphics/gfxSubPhaseMap.h"

#include <algorithm>
#include <memory>
#include <set>
#include <strings.h>

#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxPhaseGroupOpaque.h"
#include "lumarc/graphics/gfxPhaseGroupTranslucent.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

constexpr const char* kSource = "graphics/gfxSubPhaseMap";

// Active-effect slot of phase effects (1) and of the shadowed-light effect (2).
constexpr int kPhaseEffectSlot = 1;

// Every descriptor that loaded, owned here until a map that took it clears;
// the names whose phase effect failed to load. Main thread only.
struct PhaseRegistry {
    // Held by pointer so that a descriptor keeps its address when this vector grows; the maps
    // store those addresses.
    std::vector<std::unique_ptr<gfxPhaseDescriptor>> descriptors;
    std::set<std::string> failed;
    // Number of living maps, raised by the constructor and lowered by the destructor; at zero the
    // remaining descriptors are released.
    int maps = 0;
};

PhaseRegistry& Registry()
{
    static PhaseRegistry registry;
    return registry;
}

// Ignores case, so "shadow" and "Shadow" find the same descriptor.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

const char* PhaseString(ID3DXEffect* effect)
{
    if (!effect)
        return nullptr;
    // The string belongs to the effect, so it is not freed here and must not be kept beyond the
    // effect's life.
    const char* text = nullptr;
    D3DXHANDLE h = effect->GetParameterByName(nullptr, "Phase");
    if (!h || FAILED(effect->GetString(h, &text)))
        return nullptr;
    return text;
}

// An annotation of a technique or pass through the effect's typed getter
// (GetInt or GetFloat); false when it is missing or cannot be read so.
template <class T, class Getter>
bool ReadAnnotation(ID3DXEffect* fx, D3DXHANDLE object, const char* name, T& out, Getter get)
{
    D3DXHANDLE a = fx->GetAnnotationByName(object, name);
    // Read into a temporary so that out keeps the caller's default when the annotation is missing
    // or the getter fails.
    T v{};
    if (!a || FAILED((fx->*get)(a, &v)))
        return false;
    out = v;
    return true;
}

bool ReadInt(ID3DXEffect* fx, D3DXHANDLE object, const char* name, int& out)
{
    return ReadAnnotation(fx, object, name, out, &ID3DXEffect::GetInt);
}

bool ReadFloat(ID3DXEffect* fx, D3DXHANDLE object, const char* name, float& out)
{
    return ReadAnnotation(fx, object, name, out, &ID3DXEffect::GetFloat);
}

} // namespace

gfxSubPhaseMap* gfxSubPhaseMap::s_opaque = nullptr;
gfxSubPhaseMap* gfxSubPhaseMap::s_translucent = nullptr;

gfxSubPhaseMap::gfxSubPhaseMap(GroupFactory factory) : m_factory(factory)
{
    m_descriptors.reserve(16);
    ++Registry().maps;
}

gfxSubPhaseMap::~gfxSubPhaseMap()
{
    // Must come before the count drops: it removes the descriptors this map took, and what is left
    // then belongs to no map.
    ClearCache();
    if (s_opaque == this)
        s_opaque = nullptr;
    if (s_translucent == this)
        s_translucent = nullptr;
    // With the last map gone nothing can take the remaining descriptors:
    // their phase effects are released while the effect system still runs.
    if (--Registry().maps == 0)
        Registry().descriptors.clear();
}

void gfxSubPhaseMap::SetAccepts(int passBehavior)
{
    if (passBehavior >= 0 && passBehavior < 5)
        m_accepts[passBehavior] = true;
}

bool gfxSubPhaseMap::Accepts(int passBehavior) const
{
    return passBehavior >= 0 && passBehavior < 5 && m_accepts[passBehavior];
}

gfxPhaseDescriptor* gfxSubPhaseMap::GetDescriptor(int subPhase) const
{
    for (gfxPhaseDescriptor* d : m_descriptors)
        if (d->subPhaseId == subPhase)
            return d;
    return nullptr;
}

int16_t gfxSubPhaseMap::Take(gfxPhaseDescriptor* d)
{
    // A phase effect without passes has no first pass to decide by: no
    // group takes it.
    if (d->passes.empty() || !Accepts(d->passes.front().passBehavior))
        return -1;
    // Ids travel as int16_t with negative values meaning failure, so the highest id given is
    // 32766.
    if (m_descriptors.size() >= size_t(INT16_MAX))
        return -1;
    // The id equals the position in m_descriptors, starting at 0. It is stored in the shared
    // descriptor itself, so a phase should be accepted by one map only; the engine's two maps take
    // disjoint behaviours.
    d->subPhaseId = int(m_descriptors.size());
    m_descriptors.push_back(d);
    return int16_t(d->subPhaseId);
}

gfxPhaseDescriptor* gfxSubPhaseMap::Load(const std::string& name)
{
    auto d = std::make_unique<gfxPhaseDescriptor>();
    d->name = name;
    // While this is set MapName answers -1, so an effect load that asks this same map for a phase
    // cannot start a second load inside the first.
    m_loading = true;
    // The name "Shadow" asks for "PhaseShadow.fx".
    const int loaded = d->effect.Load(assId("Phase" + name + ".fx"));
    m_loading = false;
    // A positive answer is the fallback for a missing file: not a phase.
    effDeviceEffect* device = d->effect.GetImpl() ? d->effect.GetImpl()->GetDeviceEffect() : nullptr;
    ID3DXEffect* fx = device ? device->GetEffect() : nullptr;
    if (loaded != 0 || !fx) {
        Registry().failed.insert(name);
        return nullptr;
    }
    device->SetSlot(kPhaseEffectSlot);
    D3DXHANDLE technique = fx->GetCurrentTechnique();
    if (!technique || !ReadFloat(fx, technique, "PhasePriorityKey", d->priorityKey)) {
        COR_REPORT(kSource, corLevelError, "No PhasePriorityKey found for Phase Effect '%s'", name.c_str());
        // The local pointer still owns the descriptor, so returning here releases it together with
        // its effect.
        return nullptr;
    }
    // Zeroed so that a query that writes nothing leaves no passes, and Take then refuses the
    // phase.
    D3DXTECHNIQUE_DESC desc = {};
    fx->GetTechniqueDesc(technique, &desc);
    d->passes.resize(desc.Passes);
    for (UINT i = 0; i < desc.Passes; ++i) {
        D3DXHANDLE pass = fx->GetPass(technique, i);
        gfxPhasePassRecord& r = d->passes[i];
        int sort = 0;
        // A PrimSort of 7 leaves the default sort mode, yet PassBehavior is still read because the
        // annotation exists.
        if (ReadInt(fx, pass, "PrimSort", sort)) {
            if (sort < 4)
                r.sortMode = sort;
            // The behaviour counts only beside a sort mode.
            int behaviour = 0;
            if (ReadInt(fx, pass, "PassBehavior", behaviour) && behaviour < 5)
                r.passBehavior = behaviour;
        }
        // Both depth limits are optional; a missing one keeps the record's default.
        ReadFloat(fx, pass, "MinZ", r.minZ);
        ReadFloat(fx, pass, "MaxZ", r.maxZ);
    }
    // Stored only once fully read, so the registry never holds a half-filled descriptor.
    Registry().descriptors.push_back(std::move(d));
    return Registry().descriptors.back().get();
}

int16_t gfxSubPhaseMap::MapName(const char* name)
{
    if (m_loading) {
        COR_REPORT(kSource, corLevelError, "Reentrant error loading Phase Effect");
        return -1;
    }
    if (!name)
        return -1;
    PhaseRegistry& registry = Registry();
    // Needs the null test above, since the lookup builds a std::string from the name.
    if (registry.failed.count(name))
        return -1;
    // Names this map already took come first, so asking again returns the same id instead of
    // taking the phase twice.
    for (gfxPhaseDescriptor* d : m_descriptors)
        if (SameName(d->name, name))
            return int16_t(d->subPhaseId);
    for (auto& d : registry.descriptors)
        if (SameName(d->name, name))
            return Take(d.get());
    // A phase loaded here but refused by Take stays in the registry. If the translucent map loads
    // a shadow-volume phase it answers -1, and the opaque map later finds it in the loop above
    // without reading the file again.
    gfxPhaseDescriptor* made = Load(name);
    return made ? Take(made) : -1;
}

int16_t gfxSubPhaseMap::MapEffect(ID3DXEffect* effect)
{
    const char* phase = PhaseString(effect);
    return phase ? MapName(phase) : -1;
}

void gfxSubPhaseMap::GetName(std::string& out, int16_t subPhase)
{
    // The cast turns -1 into 65535, above any id Take can give, so a failed mapping reads as
    // "Opaque".
    const gfxPhaseDescriptor* d = GetDescriptor(uint16_t(subPhase));
    out = d ? d->name : "Opaque";
}

gfxPhaseBase* gfxSubPhaseMap::CreateGroup(gfxView* view)
{
    if (!m_factory)
        return nullptr;
    gfxPhaseBase* group = m_factory(view, this);
    // Only a negative result is a failure; the group is then deleted here, otherwise it passes to
    // the caller.
    if (group && group->Initialize() < 0) {
        COR_REPORT(kSource, corLevelError, "Failed to create a new phase object");
        delete group;
        return nullptr;
    }
    return group;
}

void gfxSubPhaseMap::ClearCache()
{
    auto& all = Registry().descriptors;
    // Matching by address, the erase destroys the descriptor and its phase effect, so pointers
    // obtained from GetDescriptor are invalid afterwards. Failed names are kept, while a cleared
    // phase is loaded anew on its next request.
    for (gfxPhaseDescriptor* d : m_descriptors)
        all.erase(std::remove_if(all.begin(), all.end(), [d](const auto& p) { return p.get() == d; }), all.end());
    m_descriptors.clear();
    m_loading = false;
}

int gfxSubPhaseMap::RegisterEngineMaps(gfxPhaseManager& manager)
{
    if (s_opaque && s_translucent)
        return 1;
    // Each map is tested separately, so a call after a partial failure creates only the one still
    // lacking.
    if (!s_opaque) {
        auto* opaque = new gfxSubPhaseMap(gfxPhaseGroupOpaque::Create);
        opaque->SetAccepts(gfxPB_OPAQUE);
        opaque->SetAccepts(gfxPB_ZFILL);
        opaque->SetAccepts(gfxPB_SHADOWVOLUME);
        const int r = manager.AddMapper(opaque);
        if (r < 0)
            return r;
        // Published only after the manager accepted the map; the destructor resets it, which lets
        // a later call register a new one.
        s_opaque = opaque;
    }
    if (!s_translucent) {
        auto* translucent = new gfxSubPhaseMap(gfxPhaseGroupTranslucent::Create);
        translucent->SetAccepts(gfxPB_TRANSLUCENT);
        const int r = manager.AddMapper(translucent);
        if (r < 0)
            return r;
        s_translucent = translucent;
    }
    return 0;
}
