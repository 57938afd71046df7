// The effect factory's instance side: making, cloning and registering
// instances under their device effects, and finding an equal one to share.
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"

// Makes and clones effect instances and keeps them listed under their device effect, so that an
// equal one can be shared. CreateInstance registers a new instance after its load has succeeded;
// the listing holds no reference. The two containers of an entry are changed together: `instances`
// gives the registration order, `order` leads from an instance to its key. The device effect must
// already have an entry, or registration does nothing.
effEffectImpl* effEffectFactory::CreateInstance(const assId& effect, int* loadResult)
{
    auto* instance = new effEffectImpl();
    if (!instance) {
        if (loadResult)
            *loadResult = -1;
        return nullptr;
    }
    const int result = instance->Load(effect);
    if (loadResult)
        *loadResult = result;
    if (result < 0) {
        delete instance;
        return nullptr;
    }
    AddInstance(instance);
    return instance;
}

effEffectImpl* effEffectFactory::CloneInstance(effEffectImpl* instance)
{
    effEffectImpl* clone = instance ? instance->Clone() : nullptr;
    if (clone)
        AddInstance(clone);
    return clone;
}

void effEffectFactory::AddInstance(effEffectImpl* instance)
{
    if (!instance || !instance->GetDeviceEffect())
        return;
    Entry* entry = FindEntry(instance->GetDeviceEffect());
    if (!entry)
        return;
    // After every instance listed; listed once: a second registration would
    // outlive the first removal.
    const uint64_t next = entry->instances.empty() ? 0 : entry->instances.rbegin()->first + 1;
    if (entry->order.emplace(instance, next).second)
        entry->instances.emplace(next, instance);
}

void effEffectFactory::RemoveInstance(effEffectImpl* instance)
{
    if (!instance || !instance->GetDeviceEffect())
        return;
    Entry* entry = FindEntry(instance->GetDeviceEffect());
    if (!entry)
        return;
    auto found = entry->order.find(instance);
    // Not being listed is normal here: the instance's destructor calls this and then Clear, which
    // calls it again.
    if (found == entry->order.end())
        return;
    entry->instances.erase(found->second);
    entry->order.erase(found);
}

effEffectImpl* effEffectFactory::FindSharedInstance(effEffectImpl* instance) const
{
    if (!instance || !instance->GetDeviceEffect())
        return nullptr;
    const Entry* entry = FindEntry(instance->GetDeviceEffect());
    if (!entry)
        return nullptr;
    for (const auto& [order, other] : entry->instances)
        if (other != instance && other->IsSameInstance(*instance))
            return other;
    return nullptr;
}
