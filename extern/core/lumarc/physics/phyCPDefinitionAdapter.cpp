/*
 * Shows connection points to the property system through adapters that read the shared definition
 * records and never write to them. A group adapter builds one child adapter per point, takes its
 * name from an optional hook, sorts the children and then attaches them. The properties of a
 * definition adapter go through one lookup that copes with a missing target or an empty handle.
 * The hook is global state, so it has to be set before a group adapter initializes if its children
 * are to be named and sorted by it.
 */
#include "lumarc/physics/phyCPDefinitionAdapter.h"

#include "lumarc/physics/phySkeletonAdapter.h"

#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proDeclare.h"

#include <algorithm>
#include <vector>

namespace {
phyCPDefinitionAdapter::NamingHook g_namingHook = nullptr;

// The definition behind an adapter, null when there is none.
const phyCPDefinitionImpl* Definition(const phyCPDefinitionAdapter* adapter)
{
    const phyCPDefinition* handle = adapter->GetTarget();
    // Either step can come up empty: the adapter may have no target, or its handle may hold no
    // record. The properties then fall back to their defaults, such as -1 for Id and the zero
    // vector for Position.
    return handle && handle->IsValid() ? handle->Get() : nullptr;
}
}  // namespace

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<phyCPDefinition>, "proAdapter<phyCPDefinition>", "proAdapterShared",
                                   nullptr)
PRO_IMPLEMENT_CLASS(phyCPDefinitionAdapter, "proAdapter<phyCPDefinition>", proCreate<phyCPDefinitionAdapter>)
#define PHY_POINT_(FIELD, NONE) (Definition(o) ? Definition(o)->FIELD : (NONE))
#define PHY_IGNORE_ ((void)o, (void)v)
PRO_PROPERTY_EXPR(phyCPDefinitionAdapter, Id, proPropertyIntNative, PHY_POINT_(m_id, -1), PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyCPDefinitionAdapter, ParentBoneIndex, proPropertyIntNative, PHY_POINT_(m_boneIndex, -1),
                  PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyCPDefinitionAdapter, Origin, matPropertyQuaternionNative,
                  PHY_POINT_(m_orientation, matQuaternion::Identity), PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyCPDefinitionAdapter, Position, matPropertyVector3Native, PHY_POINT_(m_position, matVector3::Zero),
                  PHY_IGNORE_, "NULL")

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<phyCPDefinitionGroup>, "proAdapter<phyCPDefinitionGroup>",
                                   "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(phyCPDefinitionGroupAdapter, "proAdapter<phyCPDefinitionGroup>",
                    proCreate<phyCPDefinitionGroupAdapter>)
PRO_PROPERTY_EXPR(phyCPDefinitionGroupAdapter, NumCPs, proPropertyIntNative,
                  o->GetTarget() ? o->GetTarget()->GetCount() : 0, PHY_IGNORE_, "NULL")
#undef PHY_POINT_
#undef PHY_IGNORE_

phyCPDefinitionAdapter::phyCPDefinitionAdapter(phyCPDefinition* target, proObject* parent) : m_parent(parent)
{
    m_target = target;
    m_ownsTarget = false;
    InitializeRecursive();
}

void phyCPDefinitionAdapter::SetNamingHook(NamingHook hook) { g_namingHook = hook; }

std::string phyCPDefinitionAdapter::GetName() const
{
    return g_namingHook && m_target ? g_namingHook(*m_target) : std::string();
}

phyCPDefinitionGroupAdapter::phyCPDefinitionGroupAdapter(phyCPDefinitionGroup* target, proObject* parent)
    : m_parent(parent)
{
    m_target = target;
    m_ownsTarget = false;
    InitializeRecursive();
}

void phyCPDefinitionGroupAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    if (!m_target || !m_target->IsValid())
        return;
    std::vector<std::pair<std::string, phyCPDefinitionAdapter*>> children;
    // The adapter keeps the address of the list's own element. A std::list leaves elements in
    // place when others are added or removed, but the element itself must outlive its adapter.
    for (phyCPDefinition& definition : (*m_target)->m_points) {
        auto* adapter = new phyCPDefinitionAdapter(&definition, this);
        children.emplace_back(adapter->GetName(), adapter);
    }
    // Children are attached in vector order, so the sort has to come first. With no hook set the
    // names are all empty and compare equal, which leaves the points in list order.
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [name, adapter] : children)
        phyAddAdapterChild(this, adapter, name.c_str());
}
