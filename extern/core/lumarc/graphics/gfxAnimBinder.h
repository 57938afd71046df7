#pragma once
// The binder of one body: finds the target an animation track drives
// through finders registered by target kind, first those that look in the
// body's skeleton, then those that look in the body, and caches what it
// finds by the track's two names.
#include "lumarc/animation/anmPriorityBlendController.h"

#include <cstdint>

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

    void SetBody(gfxBody* body) { m_body = body; }
    gfxBody* GetBody() const { return m_body; }
    // Null without a body or track, or when no finder of its kind finds one.
    anmTarget* FindTarget(anmTrackBase* track) override;

private:
    gfxBody* m_body = nullptr;
};
