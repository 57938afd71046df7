#include "lumarc/graphics/gfxAnimBinder.h"

#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/graphics/gfxBody.h"

#include <map>

namespace {

// Ordered by kind, filled at start-up on the main thread.
std::map<uint32_t, gfxAnimBinder::BodyFinder>& BodyFinders()
{
    static std::map<uint32_t, gfxAnimBinder::BodyFinder> finders;
    return finders;
}

std::map<uint32_t, gfxAnimBinder::SkeletonFinder>& SkeletonFinders()
{
    static std::map<uint32_t, gfxAnimBinder::SkeletonFinder> finders;
    return finders;
}

} // namespace

void gfxAnimBinder::RegisterBodyTargetFinder(uint32_t kind, BodyFinder finder) { BodyFinders().emplace(kind, finder); }

void gfxAnimBinder::RegisterSkeletonTargetFinder(uint32_t kind, SkeletonFinder finder)
{
    SkeletonFinders().emplace(kind, finder);
}

gfxAnimBinder::BodyFinder gfxAnimBinder::GetBodyTargetFinder(uint32_t kind)
{
    auto it = BodyFinders().find(kind);
    return it == BodyFinders().end() ? nullptr : it->second;
}

gfxAnimBinder::SkeletonFinder gfxAnimBinder::GetSkeletonTargetFinder(uint32_t kind)
{
    auto it = SkeletonFinders().find(kind);
    return it == SkeletonFinders().end() ? nullptr : it->second;
}

anmTarget* gfxAnimBinder::FindTarget(anmTrackBase* track)
{
    if (!m_body || !track)
        return nullptr;
    const auto key = std::make_pair(track->GetTrackId(), track->GetParamId());
    auto cached = cache.find(key);
    if (cached != cache.end())
        return cached->second;
    anmTarget* target = nullptr;
    if (SkeletonFinder finder = GetSkeletonTargetFinder(track->GetTargetType()))
        target = finder(&m_body->GetSkeleton(), track);
    if (!target)
        if (BodyFinder finder = GetBodyTargetFinder(track->GetTargetType()))
            target = finder(m_body, track);
    if (target)
        cache[key] = target;
    return target;
}
