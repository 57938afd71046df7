/*
 * Mirrors a skeleton as a tree of property adapters. Initialize goes through the bones in array
 * order, creates an adapter for each, looks up the parent's adapter with FindBoneAdapter among
 * those already attached, and hangs the new one there through phyAddAdapterChild. The order
 * matters: a parent has to come before its children, or the child ends up directly under the
 * skeleton. The property tables ask for the target at each access and fall back to a default when
 * there is none.
 */
#include "lumarc/physics/phySkeletonAdapter.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proStringUtils.h"

#include <cstdio>
#include <utility>
#include <vector>

const char* phyBoundingVolumeKindName(const phyBone& bone)
{
    // The handle is tested first because GetBoundingVolume dereferences the shared data.
    const phyBoundingVolume* volume = bone.m_shared.IsValid() ? bone.GetBoundingVolume() : nullptr;
    if (!volume)
        return "Null";
    switch (volume->GetType()) {
    case phyBVTypes::Sphere: return "BVSPHERE";
    case phyBVTypes::Box: return "BVBOX";
    case phyBVTypes::Capsule: return "BVCAPSULE";
    case phyBVTypes::Surface: return "BVSURFACE";
    case phyBVTypes::WalkableSurface: return "BVWALKABLESURFACE";
    case phyBVTypes::AlignedCylinder: return "BVALIGNEDCYLINDER";
    default: return "Invalid";
    }
}

// Per adapter: its base's class, its own class, then its properties.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<phySkeleton>, "proAdapter<phySkeleton>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(phySkeletonAdapter, "proAdapter<phySkeleton>", proCreate<phySkeletonAdapter>)
PRO_PROPERTY_EXPR(phySkeletonAdapter, NumBones, proPropertyIntNative,
                  o->GetTarget() ? o->GetTarget()->GetNumBones() : 0, ((void)o, (void)v), "NULL")
PRO_PROPERTY_EXPR(phySkeletonAdapter, BoundingRadius, proPropertyFloatNative,
                  o->GetTarget() ? o->GetTarget()->GetBoundingRadius() : 0.0f,
                  if (o->GetTarget()) o->GetTarget()->SetBoundingRadius(v), "NULL")

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<phyBone>, "proAdapter<phyBone>", "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(phyBoneAdapter, "proAdapter<phyBone>", proCreate<phyBoneAdapter>)
PRO_IMPLEMENT_CLASS(phyBoundingVolumeAdapter, "phyBoneAdapter", proCreate<phyBoundingVolumeAdapter>)

// A bone field read through the adapter, a default without a bone.
#define PHY_BONE_(EXPR, NONE) (o->GetTarget() ? (o->GetTarget()->EXPR) : (NONE))
// A notify-only setter: the value is dropped, the change is still announced.
#define PHY_IGNORE_ ((void)o, (void)v)
// A store: straight into the record; no links, radii or dirty bits follow.
#define PHY_STORE_(FIELD)          \
    if (phyBone* bone = o->GetTarget()) \
    bone->FIELD = v

PRO_PROPERTY_EXPR(phyBoneAdapter, LocalPosition, matPropertyVector3Native, PHY_BONE_(m_position, matVector3::Zero),
                  PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, DefaultLocalPosition, matPropertyVector3Native,
                  o->GetTarget() && o->GetTarget()->m_shared.IsValid() ? o->GetTarget()->m_shared->m_defaultPosition
                                                                        : matVector3::Zero,
                  PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, LocalScaleVector, matPropertyVector3Native, PHY_BONE_(m_scale, matVector3::Zero),
                  PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, LocalOrientation, matPropertyQuaternionNative,
                  PHY_BONE_(m_orientation, matQuaternion::Identity), PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, BoundingRadius, proPropertyFloatNative, PHY_BONE_(m_radius, 0.0f),
                  PHY_STORE_(m_radius), "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, Index, proPropertyIntNative, PHY_BONE_(m_index, 0), PHY_STORE_(m_index), "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, ParentIndex, proPropertyIntNative, PHY_BONE_(m_parent, 0), PHY_STORE_(m_parent),
                  "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, NextSiblingIndex, proPropertyIntNative, PHY_BONE_(m_nextSibling, 0),
                  PHY_STORE_(m_nextSibling), "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, NumChildren, proPropertyIntNative, PHY_BONE_(m_childCount, 0),
                  PHY_STORE_(m_childCount), "NULL")
// A bone has no animation state of its own: both read the child count, and
// a "DefaultAnimState" write lands in the index field.
PRO_PROPERTY_EXPR(phyBoneAdapter, AnimState, proPropertyIntNative, PHY_BONE_(m_childCount, 0), PHY_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, DefaultAnimState, proPropertyIntNative, PHY_BONE_(m_childCount, 0),
                  PHY_STORE_(m_index), "NULL")
PRO_PROPERTY_EXPR(phyBoneAdapter, BoundingVolume, proPropertyStringNative,
                  o->GetTarget() ? phyBoundingVolumeKindName(*o->GetTarget()) : "Null", PHY_IGNORE_, "NULL")
#undef PHY_BONE_
#undef PHY_IGNORE_
#undef PHY_STORE_

phyBoneAdapter* phySkeletonAdapter::FindBoneAdapter(proObject* start, int index)
{
    if (!start)
        return nullptr;
    // Depth first without recursion: a skeleton may be one long chain.
    std::vector<std::pair<proObject*, int>> stack{{start, 0}};
    while (!stack.empty()) {
        // Both names refer into the stack: next++ below saves the place to resume at once a child
        // is exhausted, and neither may be used after emplace_back, which can reallocate the
        // vector.
        auto& [object, next] = stack.back();
        if (next >= object->GetPropertyCount()) {
            stack.pop_back();
            continue;
        }
        proProperty* property = object->GetPropertyAt(next++);
        if (!property || property->GetDataType() != DT_object)
            continue;
        // The cast gives null for other objects, so they are neither matched nor descended into.
        auto* bone = dynamic_cast<phyBoneAdapter*>(proGetValueAsObject(property, object));
        if (!bone)
            continue;
        // Compared with the index stored in the bone, not with its place in the tree. Seeking 2
        // where bone 0 holds 1 and 2: 0 is pushed, 1 is pushed and popped when it runs out, then 0
        // resumes and 2 matches.
        if (bone->GetTarget() && bone->GetTarget()->m_index == index)
            return bone;
        stack.emplace_back(bone, 0);
    }
    return nullptr;
}

void phySkeletonAdapter::Initialize()
{
    if (m_initialized)
        return;
    // Set before the tree is built, so a repeated or nested call adds nothing. A first call
    // without a target uses up the run too, so the target has to be set beforehand.
    m_initialized = true;
    COR_REPORT("phySkeletonAdapter", corLevelInfo, "Initializing phySkeletonAdapter");
    if (!m_target)
        return;
    for (int i = 0; i < m_target->GetNumBones(); ++i) {
        phyBone& bone = m_target->GetBone(i);
        phyBoneAdapter* adapter = bone.GetBoundingVolume() ? new phyBoundingVolumeAdapter : new phyBoneAdapter;
        // The target is an element of the skeleton's bone vector, so the address holds only until
        // that vector reallocates.
        adapter->SetTarget(&bone, 2, true);
        adapter->SetSkeletonAdapter(this);

        char name[128];
        const char* text = bone.GetNameText();
        // FindProperty below asks the skeleton adapter, not the bone's later parent: with 7
        // properties there, a taken name Arm becomes Arm(7). Clashes deeper in the tree are left
        // to phyAddAdapterChild. snprintf cuts names at 127 characters.
        if (!*text)
            snprintf(name, sizeof name, "Bone%d", i);
        else if (FindProperty(text))
            snprintf(name, sizeof name, "%s(%d)", text, GetPropertyCount());
        else
            snprintf(name, sizeof name, "%s", text);

        // Roots stay here, and so does a bone whose parent index matches no adapter attached so
        // far.
        proObject* parent = this;
        if (bone.m_parent != -1) {
            if (phyBoneAdapter* found = FindBoneAdapter(this, bone.m_parent))
                parent = found;
        }
        // The adapter may be deleted inside this call, so it must not be touched afterwards.
        phyAddAdapterChild(parent, adapter, name);
    }
}

bool phyAddAdapterChild(proObject* parent, proObject* child, const char* name)
{
    if (parent->AddChild(child, name, false) >= 0)
        return true;
    char numbered[128];
    snprintf(numbered, sizeof numbered, "%s(%d)", name, parent->GetPropertyCount());
    if (parent->AddChild(child, numbered, false) >= 0)
        return true;
    // Both attempts were refused, so the child ends here. It must come from new, and the caller's
    // pointer is dead once false is returned.
    delete child;
    return false;
}
