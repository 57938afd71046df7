#pragma once
// The binder of one body: finds the target an animation track drives
// through finders registered by target kind, first those that look in the
// body's skeleton, then those that look in the body, and caches what it
// finds by the track's two names.
#include "lumarc/animation/anmPriorityBlendController.h"

#include <cstdint>
#include <set>
#include <utility>

class gfxBody;
class phySkeleton;

class gfxAnimBinder : public anmBinder {
public:
    using BodyFinder = anmTarget* (*)(gfxBody* body, anmTrackBase* track);
    using SkeletonFinder = anmTarget* (*)(phySkeleton* skeleton, anmTrackBase* track);

    ~gfxAnimBinder() override { Clear(); }

    // The first finder registered for a kind stays.
    static void RegisterBodyTargetFinder(uint32_t kind, BodyFinder finder);
    static void RegisterSkeletonTargetFinder(uint32_t kind, SkeletonFinder finder);
    static BodyFinder GetBodyTargetFinder(uint32_t kind);
    static SkeletonFinder GetSkeletonTargetFinder(uint32_t kind);

    // The engine's finders: the skeleton's bone named by the track ('SKEL'),
    // and the texture-coordinate ('EFCT') and colour ('EFCL') targets over
    // the body's pieces whose name is the track's, driving the effect
    // parameter the track names. Null when nothing has the name.
    static anmTarget* FindBone(phySkeleton* skeleton, anmTrackBase* track);
    static anmTarget* FindEffectUV(gfxBody* body, anmTrackBase* track);
    static anmTarget* FindEffectColor(gfxBody* body, anmTrackBase* track);
    // Registers those three and the morph-weight finder of the body's shared
    // arrays ('MRPH').
    static void RegisterEngineFinders();

    // Bones found in the previous body's skeleton are forgotten.
    void SetBody(gfxBody* body);
    gfxBody* GetBody() const { return m_body; }
    // Null without a body or track, or when no finder of its kind finds one.
    // Bones cached before the skeleton's bones changed are found again.
    anmTarget* FindTarget(anmTrackBase* track) override;
    // Bones are only forgotten: they are the skeleton's, and may be gone.
    void Clear() override;

private:
    using Key = std::pair<utlStringId, utlStringId>;
    void ForgetBones();

    gfxBody* m_body = nullptr;
    // The cached targets that are bones, and the skeleton's change counter
    // when they were found.
    std::set<Key> m_bones;
    int32_t m_skeletonStamp = 0;
};
