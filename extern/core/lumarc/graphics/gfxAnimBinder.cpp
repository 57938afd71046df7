/*
 * Finds the object that an animation track drives inside one body and remembers it, so that later
 * lookups by the same names skip the search. Finders are plain functions kept in two tables by
 * target kind, one for the skeleton and one for the body, and FindTarget asks the skeleton table
 * first. Nothing new can be found for a kind until a finder has been registered for it. Cached
 * bones are also listed apart, because the skeleton owns them and they must be dropped when it
 * changes.
 */
#include "lumarc/graphics/gfxAnimBinder.h"

#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/Effects/effAnimTargets.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"

#include <map>
#include <vector>

namespace {

// Ordered by kind, filled at start-up on the main thread.
std::map<uint32_t, gfxAnimBinder::BodyFinder>& BodyFinders()
{
    // Built on first use, so registration works even from another file's static initialiser.
    static std::map<uint32_t, gfxAnimBinder::BodyFinder> finders;
    return finders;
}

std::map<uint32_t, gfxAnimBinder::SkeletonFinder>& SkeletonFinders()
{
    static std::map<uint32_t, gfxAnimBinder::SkeletonFinder> finders;
    return finders;
}

// The effect target made by `create` over the body's pieces, each seen by
// its first label; a piece whose effect the target made unique for itself
// is marked as edited.
template <class Create>
anmTarget* FindEffectTarget(gfxBody* body, anmTrackBase* track, Create create)
{
    if (!body || !track || !track->GetTrackId().IsValid())
        return nullptr;
    const std::vector<gfxGeometryPiece*>& pieces = body->GetPieces();
    // Sized once and never grown, since each entry of seen keeps a pointer to its own flag. With
    // three pieces, if create writes only the second flag, the last loop sets flags on the second
    // piece alone.
    std::vector<uint32_t> flags(pieces.size(), 0);
    std::vector<effAnimPiece> seen;
    seen.reserve(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        seen.push_back({pieces[i]->GetFirstLabel().GetString(), &pieces[i]->GetEffect(), &flags[i]});
    anmTarget* target = create(seen, track->GetTrackId().GetString(), track->GetParamId().GetString());
    for (size_t i = 0; i < pieces.size(); ++i)
        if (flags[i])
            pieces[i]->SetFlags(flags[i]);
    return target;
}

} // namespace

anmTarget* gfxAnimBinder::FindBone(phySkeleton* skeleton, anmTrackBase* track)
{
    if (!skeleton || !track || !track->GetTrackId().IsValid())
        return nullptr;
    const int index = skeleton->FindBoneIndex(track->GetTrackId());
    // The pointer leads to the skeleton's own bone, so it holds only until the bones change;
    // FindTarget watches for that.
    return index >= 0 && index < skeleton->GetNumBones() ? &skeleton->GetBone(index) : nullptr;
}

anmTarget* gfxAnimBinder::FindEffectUV(gfxBody* body, anmTrackBase* track)
{
    return FindEffectTarget(body, track, effUVAnimTarget::Create);
}

anmTarget* gfxAnimBinder::FindEffectColor(gfxBody* body, anmTrackBase* track)
{
    return FindEffectTarget(body, track, effColorAnimTarget::Create);
}

void gfxAnimBinder::RegisterEngineFinders()
{
    // Registration never replaces, so a finder registered earlier for one of these kinds wins over
    // the engine's.
    RegisterBodyTargetFinder(anmTargetEffectColor, FindEffectColor);
    RegisterBodyTargetFinder(anmTargetEffectUV, FindEffectUV);
    RegisterBodyTargetFinder(anmTargetMorph, gfxMorphWeightArrayImpl::FindBodyTarget);
    RegisterSkeletonTargetFinder(anmTargetSkeleton, FindBone);
}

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

void gfxAnimBinder::ForgetBones()
{
    for (const Key& bone : m_bones)
        cache.erase(bone);
    m_bones.clear();
}

void gfxAnimBinder::SetBody(gfxBody* body)
{
    // Two skeletons may show the same change counter, so the stamp alone would not reveal a change
    // of body.
    if (body != m_body)
        ForgetBones();
    m_body = body;
}

void gfxAnimBinder::Clear()
{
    // Bones leave the cache before the base class clears it, so that step never meets targets the
    // skeleton owns.
    ForgetBones();
    anmBinder::Clear();
}

anmTarget* gfxAnimBinder::FindTarget(anmTrackBase* track)
{
    if (!m_body || !track)
        return nullptr;
    phySkeleton& skeleton = m_body->GetSkeleton();
    // Bones cached before the skeleton's bones changed may be gone or be
    // other bones now. The other targets do not depend on the skeleton and
    // may still be in use, so they stay.
    if (skeleton.GetChangeCounter() != m_skeletonStamp) {
        ForgetBones();
        m_skeletonStamp = skeleton.GetChangeCounter();
    }
    const Key key(track->GetTrackId(), track->GetParamId());
    auto cached = cache.find(key);
    if (cached != cache.end())
        return cached->second;
    anmTarget* target = nullptr;
    if (SkeletonFinder finder = GetSkeletonTargetFinder(track->GetTargetType()))
        target = finder(&skeleton, track);
    if (target) {
        m_bones.insert(key);
    } else if (BodyFinder finder = GetBodyTargetFinder(track->GetTargetType())) {
        target = finder(m_body, track);
    }
    // A miss is not cached, so a target that appears later can still be found, at the price of a
    // new search on each call.
    if (target)
        cache[key] = target;
    return target;
}
