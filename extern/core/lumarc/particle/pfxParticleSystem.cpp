#include "lumarc/particle/pfxParticleSystem.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace {
const char* const kSource = "pfxParticleSystem";
}

PRO_IMPLEMENT_CLASS(pfxParticleSystem, "proObject", proCreate<pfxParticleSystem>)

int pfxParticleSystem::BindAsset(const assId& id)
{
    m_assetId = assId();
    assManager* manager = assManager::GetInstance();
    assPolicy* policy = manager ? manager->GetCurrentPolicy() : nullptr;
    uint32_t tag = 0;
    if (!policy || policy->GetType(id, &tag) < 0 || tag != kTypeTag ||
        manager->GetAssetSize(id) == 0) {
        COR_REPORT(kSource, corLevelError, "Could not bind asset %s.", id.ToString().c_str());
        return -1;
    }
    m_assetId = id;
    return 0;
}

pfxParticleSystem::~pfxParticleSystem()
{
    RemoveAllChildren();
    for (pfxParticleGroup* group : m_groups)
        delete group;
    m_groups.clear();
}

void pfxParticleSystem::AddGroup(pfxParticleGroup* group)
{
    if (!group)
        return;
    const std::string before = group->GetName();
    const std::string unique = MakeUniqueGroupName(before, group);
    group->SetOwner(nullptr);  // the name is this system's to give
    group->SetName(unique);
    group->SetOwner(this);
    group->SetTransform(&m_transform);
    if (GetGroupIndex(group) < 0)
        m_groups.push_back(group);
    RemoveChild(group->GetReflected());
    AddChild(group->GetReflected(), unique.c_str(), true);
    RenumberGroups();
    if (unique != before)
        group->PropertyChanged("Name");
}

bool pfxParticleSystem::RenameGroup(int index, const std::string& name)
{
    pfxParticleGroup* group = GetGroup(index);
    if (name.empty() || !group)
        return false;
    const pfxParticleGroup* other = FindGroup(name);
    if (other && other != group) {
        COR_REPORT(kSource, corLevelInfo, "The name %s is already taken.", name.c_str());
        return false;
    }
    RemoveChild(group->GetReflected());
    AddChild(group->GetReflected(), name.c_str(), true);
    RenumberGroups();
    return true;
}

pfxParticleGroup* pfxParticleSystem::FindGroup(const std::string& name) const
{
    for (pfxParticleGroup* group : m_groups)
        if (group->GetName() == name)
            return group;
    return nullptr;
}

int pfxParticleSystem::GetGroupIndex(const pfxParticleGroup* group) const
{
    const auto at = std::find(m_groups.begin(), m_groups.end(), group);
    return at == m_groups.end() ? -1 : int(at - m_groups.begin());
}

std::string pfxParticleSystem::MakeUniqueGroupName(const std::string& base, const pfxParticleGroup* except) const
{
    std::string stem = base;
    std::string candidate = base;
    int counter = 0;
    auto numbered = [&](int n) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%d", n);
        return stem + suffix;
    };
    if (stem.empty()) {
        stem = "Group";
        candidate = numbered(GetGroupCount());
        counter = GetGroupCount() + 1;
    }
    auto taken = [&](const std::string& name) {
        for (const pfxParticleGroup* group : m_groups)
            if (group != except && strcasecmp(group->GetName().c_str(), name.c_str()) == 0)
                return true;
        return false;
    };
    while (taken(candidate))
        candidate = numbered(counter++);
    return candidate;
}

void pfxParticleSystem::RenumberGroups()
{
    for (size_t i = 0; i < m_groups.size(); ++i)
        m_groups[i]->SetIndex(int(i));
}
